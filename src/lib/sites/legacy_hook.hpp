#pragma once
#include "lib/app.hpp"

namespace tarrow {

// The setup hook start-up registers: runs once on the main thread when the loop is ready.
void run_setup_hook(App& app);

}  // namespace tarrow
