/*
 * Stores true, under the map's lock, in the flag that enqueue_transfer shares with the job.
 */
#include "lib/transfers/cancel_transfer.hpp"

namespace tarrow {

Status cancel_transfer(AppState& state, std::uint64_t id) {
    auto flags = TRY(state.cancel_flags.lock());
    auto found = flags->find(id);
    if (found != flags->end()) found->second->store(true);
    return {};
}

}  // namespace tarrow
