#pragma once
// What every command is handed: the shared state and the shell it answers through.
#include "app_state.hpp"
#include "shell_port.hpp"

namespace tarrow {

class App {
public:
    explicit App(ShellPort& shell) : shell_(shell) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() { return state_; }
    ShellPort& shell() { return shell_; }

private:
    ShellPort& shell_;
    AppState state_;
};

}  // namespace tarrow
