/*
 * Looks up an id in the locked session map and returns a second owner of the session, which keeps
 * it alive after its removal from the map.
 */
#include "find_session.hpp"

namespace tarrow {

Result<std::shared_ptr<Session>> find_session(AppState& state, const std::string& id) {
    auto sessions = TRY(state.sessions.lock());
    auto found = sessions->find(id);
    if (found == sessions->end()) return fail("Not connected");
    return found->second;
}

}  // namespace tarrow
