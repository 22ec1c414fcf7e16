/*
 * Start-up step that passes the app's shell to the legacy-data copy.
 */
#include "lib/sites/legacy_hook.hpp"

#include "lib/sites/legacy_data.hpp"

namespace tarrow {

void run_setup_hook(App& app) { migrate_legacy_data(app.shell()); }

}  // namespace tarrow
