#pragma once
// Runs one operation on a session's command connection: connects when there is none,
// and when the operation fails on a connection that has died, reconnects and tries once
// more. The session's conn lock is held throughout, so one session's commands queue up.
#include <functional>
#include <memory>
#include <utility>

#include "lib/app_state.hpp"
#include "open_remote/open_remote.hpp"

namespace tarrow {

// `op` may run twice. An exception from it leaves the conn lock poisoned for good.
// A disconnect (the session's cut) ends the operation's waits, and a connect's, once they
// have had kDisconnectGrace: the operation fails with "Cancelled" and is not tried again.
template <class Op>
auto with_connection(Session& session, const Opener& open, Op&& op) -> decltype(op(std::declval<Remote&>())) {
    auto conn = TRY(session.conn.lock());
    std::unique_ptr<Remote>& remote = *conn;
    // A disconnect cuts a connect short as it does the operation.
    Interrupt opening;
    opening.watch(session.cut, kDisconnectGrace);
    if (!remote) remote = TRY(open(session.params, session.paths, &opening));
    auto watched = [&]() -> Remote& {
        remote->interrupt().clear();
        remote->interrupt().watch(session.cut, kDisconnectGrace);
        return *remote;
    };

    auto first = op(watched());
    if (first || remote->interrupt().tripped() || remote->alive()) return first;

    // Dead: the replacement's own failure is the answer, and the dead one stays.
    auto fresh = TRY(open(session.params, session.paths, &opening));
    remote = std::move(fresh);  // dropped without a logout
    return op(watched());
}

}  // namespace tarrow
