// Commands whose bodies arrive with the session, keychain and transfer modules. Their
// arguments are decoded already (the table does it); until then they say so plainly.
#include <string_view>

#include "commands.hpp"

namespace tarrow {

namespace {
std::string not_yet(std::string_view cmd) { return std::string(cmd) + " is not available in this build yet"; }
}  // namespace

Async<Reply> connect_cmd(App&, ConnectArgs) { co_return fail(not_yet("connect")); }
Async<Reply> disconnect_cmd(App&, SessionArgs) { co_return fail(not_yet("disconnect")); }
Async<Reply> remote_list_cmd(App&, SessionPathArgs) { co_return fail(not_yet("remote_list")); }
Async<Reply> remote_mkdir_cmd(App&, SessionPathArgs) { co_return fail(not_yet("remote_mkdir")); }
Async<Reply> remote_delete_cmd(App&, RemoteDeleteArgs) { co_return fail(not_yet("remote_delete")); }
Async<Reply> remote_rename_cmd(App&, RemoteRenameArgs) { co_return fail(not_yet("remote_rename")); }
Reply set_site_password_cmd(App&, SetPasswordArgs) { return fail(not_yet("set_site_password")); }
Reply has_site_password_cmd(App&, SiteIdArgs) { return fail(not_yet("has_site_password")); }
Reply enqueue_transfer_cmd(App&, EnqueueArgs) { return fail(not_yet("enqueue_transfer")); }

}  // namespace tarrow
