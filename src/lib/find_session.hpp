#pragma once
#include <memory>
#include <string>

#include "app_state.hpp"

namespace tarrow {

// A shared reference to the session with that id: "Not connected" when there is none.
// Holds the sessions lock for the lookup only.
Result<std::shared_ptr<Session>> find_session(AppState& state, const std::string& id);

inline constexpr const char* kNotConnected = "Not connected";

}  // namespace tarrow
