/*
 * Appends under a lock and hands over the whole batch by swapping in an empty vector.
 */
#include "pending_events.hpp"

#include <utility>

namespace tarrow {

bool PendingEvents::add(std::string name, std::string message) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::move(name), std::move(message)});
    // Size 1 means this is the first event since the last take().
    return events_.size() == 1;
}

std::vector<PendingEvents::Event> PendingEvents::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

}  // namespace tarrow
