#include "legacy_hook.hpp"

namespace tarrow {

// The copy from the earlier data folder lands with the keychain module.
void run_setup_hook(App&) {}

}  // namespace tarrow
