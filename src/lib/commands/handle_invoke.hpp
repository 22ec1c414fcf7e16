#pragma once
#include <string_view>

#include "lib/commands/command_context.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

// The one command handler: false for a name that is not one of the commands (the
// request is untouched); otherwise the request is answered now or by its task.
bool handle_invoke(CommandContext ctx, InvokeRequest request);

// Whether the command runs to its end inside handle_invoke. False for the site commands
// (run in call order on the site lane), task commands and unknown names.
bool is_inline_command(std::string_view name);

}  // namespace tarrow
