#pragma once
// The start-up sequence, written against the shell as an interface so that it runs
// the same with the GTK shell and in tests.
#include <pthread.h>

#include <functional>
#include <optional>

#include "lib/shell_port.hpp"

namespace tarrow {

class App;  // app.hpp: AppState, the runtime and the ShellPort, handed to every command

// What the shell gets of the App: the one command handler (handle_invoke bound to the
// App: false for a name that is not one of the commands), and the App's blocking pool,
// on which the shell runs its own jobs that may wait (writing a large reply to the page)
// or take their time (freeing one), so that the App's shutdown counts them too.
struct AppHooks {
    std::function<bool(InvokeRequest)> handler;
    std::function<void(std::function<void()>)> run_blocking;
};

class StartupPlatform {
public:
    virtual ~StartupPlatform() = default;
    // Builds the application context. Runs on the 8 MiB context thread; an exception
    // escaping it is the "failed during creation" case.
    virtual void build_context() = 0;
    // Builds the application (window, web view, bridge) from the context built above.
    // Error text on failure.
    virtual Status build_app(AppHooks hooks) = 0;
    // Called once the application is built, before its loop runs: when another copy is
    // already running on this data folder, asks it to bring its window forward and gives
    // the exit status for this one (0 once it did); nothing when this copy goes on.
    virtual std::optional<int> hand_over_to_running_copy() { return std::nullopt; }
    // Runs the event loop on the calling (main) thread; calls `setup` once on that thread
    // when the loop is ready; returns the loop's exit status.
    virtual int run_app(std::function<void()> setup) = 0;
    // The shell side of the App (events and folders), valid for the platform's whole life.
    virtual ShellPort& port() = 0;
};

// Steps 2..8 of start-up. Returns the exit status: the loop's, or 101 after writing
// the start-up failure to standard error. When commands or transfer workers are still
// running a grace period after the loop has ended, the process exits with the loop's
// status from here (std::_Exit) instead of returning.
int run(StartupPlatform& platform);

// The same with the thread-creation call replaced (pthread_create's signature), so
// tests can make the context thread fail to start.
using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int run(StartupPlatform& platform, ThreadCreateFn create_thread);

// Step 1: ignore SIGPIPE for the whole process (called first thing in main).
void ignore_broken_pipe();

}  // namespace tarrow
