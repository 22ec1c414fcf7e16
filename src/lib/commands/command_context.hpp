#pragma once
// What the commands work with, handed in by the App that owns it all: the shared state,
// the shell they answer through, the runtime their tasks run on, the site lane, the
// transfer workers' threads and the keychain's clean-up. References only: cheap to copy,
// valid while the App lives.
#include <functional>

#include "lib/app_state.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/runtime/serial_lane.hpp"
#include "lib/shell_port.hpp"
#include "lib/sites/site_store.hpp"
#include "lib/transfers/worker_threads.hpp"

namespace tarrow {

struct CommandContext {
    AppState& state;
    ShellPort& shell;
    Runtime& runtime;
    WorkerThreads& worker_threads;
    // The site file and the keychain's site passwords are worked on here, one command
    // after another in call order and never on the calling (window's) thread.
    SerialLane& site_work;
    // Makes the clean-up of one save_sites call (see App::keychain_cleanup).
    const std::function<KeychainCleanup()>& keychain_cleanup;
};

}  // namespace tarrow
