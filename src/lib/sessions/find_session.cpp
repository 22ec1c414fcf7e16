/*
 * Copies the shared pointer out under the lock, so a session removed meanwhile stays alive for its
 * caller.
 */
#include "lib/sessions/find_session.hpp"

namespace tarrow {

Result<std::shared_ptr<Session>> find_session(AppState& state, const std::string& id) {
    auto sessions = TRY(state.sessions.lock());
    auto it = sessions->find(id);
    if (it == sessions->end()) return fail(kNotConnected);
    return it->second;
}

}  // namespace tarrow
