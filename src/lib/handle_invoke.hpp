#pragma once
#include "app.hpp"
#include "shell_port.hpp"

namespace tarrow {

// The one command handler: false for a name that is not one of the commands (the
// request is untouched); otherwise the request is answered now or by its task.
bool handle_invoke(App& app, InvokeRequest request);

}  // namespace tarrow
