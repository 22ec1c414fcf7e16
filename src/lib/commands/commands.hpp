#pragma once
// Every bridge command: its decoded arguments, its decoder and its body. Inline
// bodies return the reply (the site commands' run on the site lane, never on the
// calling thread); task bodies are awaited by the command's task, and do their
// disk and network work through run_blocking. handle_invoke.cpp holds the table.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/commands/command_args.hpp"
#include "lib/commands/command_context.hpp"
#include "lib/runtime/async.hpp"
#include "lib/sites/site_store.hpp"

namespace tarrow {

using Reply = Result<ReplyValue>;

// The answer of a command that answers nothing: JSON null, or the step's error text.
inline Reply null_or_error(const Status& done) {
    if (!done) return fail(done.error());
    return Json(nullptr);
}

struct NoArgs {};
struct ConnectArgs { ConnParams params; };
struct SessionArgs { std::string session_id; };
struct SessionPathArgs { std::string session_id, path; };
struct RemoteDeleteArgs { std::string session_id, path; bool is_dir = false; };
struct RemoteRenameArgs { std::string session_id, from, to; };
struct PathArgs { std::string path; };
struct FromToArgs { std::string from, to; };
struct JoinArgs { std::string dir, name; };
struct SitesArgs { std::vector<Site> sites; };
struct SetPasswordArgs { std::string id, password; };
struct SiteIdArgs { std::string id; };
struct EnqueueArgs {
    std::string session_id;
    TransferDirection direction = TransferDirection::upload;
    std::string local_path, remote_path;
    bool is_dir = false;
};
struct TransferIdArgs { std::uint64_t id = 0; };

// Decoders: keys in the order of the command table; the first failure is the answer.
Result<NoArgs> decode_no_args(const CommandArgs& a);
Result<ConnectArgs> decode_connect(const CommandArgs& a);
Result<SessionArgs> decode_session(const CommandArgs& a);
Result<SessionPathArgs> decode_session_path(const CommandArgs& a);
Result<RemoteDeleteArgs> decode_remote_delete(const CommandArgs& a);
Result<RemoteRenameArgs> decode_remote_rename(const CommandArgs& a);
Result<PathArgs> decode_path(const CommandArgs& a);
Result<FromToArgs> decode_from_to(const CommandArgs& a);
Result<JoinArgs> decode_join(const CommandArgs& a);
Result<SitesArgs> decode_sites_arg(const CommandArgs& a);
Result<SetPasswordArgs> decode_set_password(const CommandArgs& a);
Result<SiteIdArgs> decode_site_id(const CommandArgs& a);
Result<EnqueueArgs> decode_enqueue(const CommandArgs& a);
Result<TransferIdArgs> decode_transfer_id(const CommandArgs& a);

// Task bodies.
Async<Reply> connect_cmd(CommandContext ctx, ConnectArgs args);
Async<Reply> disconnect_cmd(CommandContext ctx, SessionArgs args);
Async<Reply> remote_list_cmd(CommandContext ctx, SessionPathArgs args);
Async<Reply> remote_mkdir_cmd(CommandContext ctx, SessionPathArgs args);
Async<Reply> remote_delete_cmd(CommandContext ctx, RemoteDeleteArgs args);
Async<Reply> remote_rename_cmd(CommandContext ctx, RemoteRenameArgs args);
Async<Reply> local_list_cmd(CommandContext ctx, PathArgs args);
Async<Reply> local_mkdir_cmd(CommandContext ctx, PathArgs args);
Async<Reply> local_delete_cmd(CommandContext ctx, PathArgs args);
Async<Reply> local_rename_cmd(CommandContext ctx, FromToArgs args);

// Bodies that answer at once: on the main thread, but the four site commands in call
// order on the site lane.
Reply local_home_cmd(CommandContext ctx, NoArgs args);
Reply local_join_cmd(CommandContext ctx, JoinArgs args);
Reply load_sites_cmd(CommandContext ctx, NoArgs args);
Reply save_sites_cmd(CommandContext ctx, SitesArgs args);
Reply set_site_password_cmd(CommandContext ctx, SetPasswordArgs args);
Reply has_site_password_cmd(CommandContext ctx, SiteIdArgs args);
Reply enqueue_transfer_cmd(CommandContext ctx, EnqueueArgs args);
Reply cancel_transfer_cmd(CommandContext ctx, TransferIdArgs args);
Reply abandon_listings_cmd(CommandContext ctx, SessionArgs args);

}  // namespace tarrow
