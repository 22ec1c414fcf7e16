/*
 * Swaps a session's shared give-up flag under its lock: listings holding the old one see it
 * raised, while later ones copy a fresh, lowered flag.
 */
#include "lib/sessions/abandon_listings.hpp"

#include "lib/sessions/find_session.hpp"

namespace tarrow {

Result<Interrupt::Flag> listing_flag(Session& session) {
    auto flag = TRY(session.listings_given_up.lock());
    return *flag;
}

Status abandon_listings(AppState& state, const std::string& session_id) {
    auto session = TRY(find_session(state, session_id));
    auto flag = TRY(session->listings_given_up.lock());
    (*flag)->store(true);
    *flag = std::make_shared<std::atomic<bool>>(false);
    return {};
}

}  // namespace tarrow
