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
// A disconnect (the session's cut), or `given_up` raised (the one operation is no longer
// wanted), ends the operation's waits, and a connect's, once they have had kDisconnectGrace:
// the operation fails with "Cancelled" and is not tried again, and its connection, left out
// of step, is dropped so that the next command opens another. Given up before its turn, it
// fails at once.
template <class Op>
auto with_connection(Session& session, const Opener& open, Op&& op, Interrupt::Flag given_up = {})
    -> decltype(op(std::declval<Remote&>())) {
    auto conn = TRY(session.conn.lock());
    if (given_up && given_up->load()) return fail(kCancelled);
    std::unique_ptr<Remote>& remote = *conn;
    // A disconnect cuts a connect short as it does the operation.
    Interrupt opening;
    opening.watch(session.cut, kDisconnectGrace);
    opening.watch(given_up, kDisconnectGrace);
    if (!remote) remote = TRY(open(session.params, session.paths, &opening));
    auto watched = [&]() -> Remote& {
        remote->interrupt().clear();
        remote->interrupt().watch(session.cut, kDisconnectGrace);
        remote->interrupt().watch(given_up, kDisconnectGrace);
        return *remote;
    };

    auto first = op(watched());
    if (remote->interrupt().tripped()) {
        remote.reset();
        return first;
    }
    if (first || remote->alive()) return first;

    // Dead: the replacement's own failure is the answer, and the dead one stays.
    auto fresh = TRY(open(session.params, session.paths, &opening));
    remote = std::move(fresh);  // dropped without a logout
    auto second = op(watched());
    if (remote->interrupt().tripped()) remote.reset();
    return second;
}

}  // namespace tarrow
