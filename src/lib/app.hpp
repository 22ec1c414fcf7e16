#pragma once
// The top of the command layer: owns the shared state, the runtime, the site lane and
// the transfer workers' threads, hands the commands what they use (commands()) and
// winds it all down.
#include <chrono>
#include <functional>
#include <memory>

#include "lib/app_state.hpp"
#include "lib/commands/command_context.hpp"
#include "lib/sites/keychain.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/runtime/serial_lane.hpp"
#include "lib/shell_port.hpp"
#include "lib/sites/site_store.hpp"
#include "lib/transfers/worker_threads.hpp"

namespace tarrow {

// How long commands still running and transfer workers get, together, once the shell's
// loop has ended (or the driver's input has).
inline constexpr std::chrono::seconds kShutdownGrace{5};
// The end of the grace that transfers still running get to stop and remove their
// half-written files (at most half the grace).
inline constexpr std::chrono::seconds kTransferCleanup{2};

class App {
public:
    explicit App(ShellPort& shell) : shell_(shell) {}
    App(ShellPort& shell, std::size_t task_threads) : shell_(shell), runtime_(task_threads) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() { return state_; }
    ShellPort& shell() { return shell_; }
    Runtime& runtime() { return runtime_; }
    WorkerThreads& worker_threads() { return worker_threads_; }
    // The site file and the keychain's site passwords are worked on here, one command
    // after another in call order and never on the calling (window's) thread.
    SerialLane& site_work() { return site_work_; }
    // What the commands are handed (handle_invoke(app.commands(), request)).
    CommandContext commands() {
        return {state_, shell_, runtime_, worker_threads_, site_work_, keychain_cleanup};
    }

    // Lets the running commands end, drops the sessions (their workers finish the jobs
    // queued, log out and end) and waits for the workers, all within `grace`. Transfers
    // still running near its end are stopped (kTransferCleanup), so that none leaves a
    // cut file behind when the process ends. True when
    // everything has ended. False when something is still running (a command or a worker
    // waiting on a silent server): it still uses the App, so the caller must then end the
    // process at once (std::_Exit) instead of returning through the App's destructor.
    [[nodiscard]] bool wind_down(std::chrono::milliseconds grace = kShutdownGrace);

    // Makes the clean-up of one save_sites call, which removes the saved passwords of
    // the sites it lets go one by one. One sweep per save asks the keychain once per
    // service which items exist. Tests may swap in a recorder.
    std::function<KeychainCleanup()> keychain_cleanup = [] {
        auto sweep = std::make_shared<PasswordSweep>(system_keychain());
        return KeychainCleanup([sweep](const std::string& id) { return sweep->forget(id); });
    };

private:
    ShellPort& shell_;
    WorkerThreads worker_threads_{kShutdownGrace};  // before state_: waited for once the sessions are gone
    AppState state_;
    SerialLane site_work_{runtime_};  // outlives runtime_, whose destructor waits for its drain task
    Runtime runtime_;  // last: its destructor waits for the tasks that use the rest
};

}  // namespace tarrow
