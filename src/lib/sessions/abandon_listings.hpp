#pragma once
// The page gives up the remote listings it has asked for on a session (a newer listing of
// the same pane took their place): their waits end as on a disconnect (with_connection).
#include <string>

#include "lib/app_state.hpp"

namespace tarrow {

// The flag a listing that starts now watches: up once the page gives it up.
Result<Interrupt::Flag> listing_flag(Session& session);

// Raises the flag that every listing asked for so far watches, and puts a fresh one in its
// place for the listings that come after; "Not connected" for an unknown session.
Status abandon_listings(AppState& state, const std::string& session_id);

}  // namespace tarrow
