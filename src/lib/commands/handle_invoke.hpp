#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands/command_context.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

// The one command handler: false for a name that is not one of the commands (the
// request is untouched); otherwise the request is answered now or by its task.
bool handle_invoke(CommandContext ctx, InvokeRequest request);

// Whether the command runs to its end inside handle_invoke. False for the site commands
// (run in call order on the site lane), task commands and unknown names.
bool is_inline_command(std::string_view name);

// The command surface as the page must call it, for the test that holds the page's
// command client to it: the table's names, in its order, and a call's arguments decoded
// as the command would decode them, without running it (the refusal the call would get;
// an unknown name is refused too).
std::vector<std::string_view> command_names();
Status decode_command_args(std::string_view name, std::string args_json);

}  // namespace tarrow
