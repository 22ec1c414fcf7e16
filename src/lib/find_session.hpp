#pragma once
#include <memory>
#include <string>

#include "app_state.hpp"
#include "remote/result.hpp"

namespace tarrow {

// A shared reference to the open session with that id, or "Not connected". The
// `sessions` lock is held for the look-up only, so the caller may take the session's
// `conn` afterwards without holding two locks.
Result<std::shared_ptr<Session>> find_session(AppState& state, const std::string& id);

}  // namespace tarrow
