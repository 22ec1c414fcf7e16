#pragma once
#include <memory>
#include <string>

#include "lib/app_state.hpp"

namespace tarrow {

inline constexpr const char* kNotConnected = "Not connected";

// A shared reference to the session with that id, or "Not connected"; the sessions
// lock is held for the look-up only.
Result<std::shared_ptr<Session>> find_session(AppState& state, const std::string& id);

}  // namespace tarrow
