/*
 * Answers a known command name with a "not available" error and returns true; for another name it
 * returns false without replying, which leaves the answer to the caller.
 */
#include "handle_invoke.hpp"

#include <array>
#include <string_view>

namespace tarrow {

namespace {
// The count must match the names: a larger one would leave empty entries, and those match an empty
// command name.
constexpr std::array<std::string_view, 18> kCommands = {
    "connect",     "disconnect",  "remote_list",       "remote_mkdir",      "remote_delete",
    "remote_rename", "local_home", "local_list",       "local_mkdir",       "local_delete",
    "local_rename", "local_join", "load_sites",        "save_sites",        "set_site_password",
    "has_site_password", "enqueue_transfer", "cancel_transfer"};
}  // namespace

bool handle_invoke(App&, InvokeRequest request) {
    for (std::string_view name : kCommands) {
        if (name == request.cmd) {
            request.reply(fail("command " + request.cmd + " is not available in this build yet"));
            return true;
        }
    }
    return false;
}

}  // namespace tarrow
