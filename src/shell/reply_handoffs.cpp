/*
 * Keeps large reply bodies under random tokens until they are fetched, given up, expired, pushed
 * out or cleared with their page. note_call() comes first: its ticket holds the call number and
 * page number that put() works with. One mutex guards the shared state. Methods that drop bodies
 * collect them in a local vector under the lock and pass it to release() after unlocking, so that
 * other threads do not wait while large bodies are freed.
 */
#include "reply_handoffs.hpp"

#include <algorithm>

#include "launch_key.hpp"

namespace tarrow {

ReplyHandoffs::ReplyHandoffs(Release release) : release_(std::move(release)) {}

CallTicket ReplyHandoffs::note_call(std::string_view lane) {
    std::lock_guard lock(mutex_);
    // Numbers run across all lanes: calls to a, b and a get 1, 2 and 3, and the third supersedes
    // the first.
    CallTicket ticket{std::string(lane), ++calls_, page_};
    auto it = newest_call_.find(lane);
    if (it == newest_call_.end())
        newest_call_.emplace(ticket.lane, ticket.call);
    else
        it->second = ticket.call;
    return ticket;
}

// A later call of the same lane is enough, even if it has not been answered yet.
bool ReplyHandoffs::superseded(const Held& held) const {
    auto it = newest_call_.find(held.lane);
    return it != newest_call_.end() && it->second > held.call;
}

void ReplyHandoffs::drop_if(const std::function<bool(const Held&)>& drop, std::vector<PageBody>& gone) {
    // The partition is stable so that held_ stays oldest first, the order in which put() pushes
    // replies out.
    auto kept = std::stable_partition(held_.begin(), held_.end(), [&](const Held& h) { return !drop(h); });
    for (auto it = kept; it != held_.end(); ++it) {
        bytes_ -= it->bytes;
        gone.push_back(std::move(it->body));
    }
    held_.erase(kept, held_.end());
}

void ReplyHandoffs::release(std::vector<PageBody> gone) {
    if (gone.empty()) return;
    // With no release_ set, the bodies are freed when `gone` ends with this call.
    if (release_) release_(std::move(gone));
}

Result<std::string> ReplyHandoffs::put(PageBody body, const CallTicket& ticket, Clock::time_point now) {
    std::vector<PageBody> gone;
    // Made before locking, so that other threads do not wait for it.
    auto token = random_token();
    std::unique_lock lock(mutex_);
    drop_if([now](const Held& h) { return h.until <= now; }, gone);
    // clear() raises page_, so a ticket that holds page 0 is refused once page_ is 1.
    if (!token || ticket.page != page_) {
        if (token) ++dropped_with_page_;
        lock.unlock();
        gone.push_back(std::move(body));
        release(std::move(gone));
        if (!token) return fail(token.error());
        return fail("the page that asked for the reply is gone");
    }
    // Measured once and stored with the entry, so that removal subtracts exactly what was added
    // here.
    const std::size_t bytes = tarrow::held_bytes(body);
    held_.push_back(Held{*token, std::move(body), bytes, ticket.lane, ticket.call, now + kLifetime});
    bytes_ += bytes;
    // Past the bound, the superseded go, oldest first, until the rest fits.
    for (auto it = held_.begin(); bytes_ > kMaxHeldBytes && it != held_.end();) {
        // A lane's newest reply is passed over, so bytes_ can stay above the bound: a single
        // newest reply of 300 MiB is kept. The reply just added can itself go if a later call has
        // superseded it.
        if (!superseded(*it)) {
            ++it;
            continue;
        }
        bytes_ -= it->bytes;
        gone.push_back(std::move(it->body));
        it = held_.erase(it);
    }
    lock.unlock();
    release(std::move(gone));
    return *token;
}

std::optional<PageBody> ReplyHandoffs::take(std::string_view token, Clock::time_point now) {
    std::vector<PageBody> gone;
    std::optional<PageBody> found;
    {
        std::lock_guard lock(mutex_);
        // Expired bodies go before the search, so an expired token finds nothing even if no timer
        // has run yet.
        drop_if([now](const Held& h) { return h.until <= now; }, gone);
        auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
        if (it != held_.end()) {
            bytes_ -= it->bytes;
            found = std::move(it->body);
            // Removed under the same lock as the search, so of two fetches with one token only one
            // gets the body.
            held_.erase(it);
        }
    }
    release(std::move(gone));
    return found;
}

bool ReplyHandoffs::forget(std::string_view token) {
    std::vector<PageBody> gone;
    {
        std::lock_guard lock(mutex_);
        drop_if([token](const Held& h) { return h.token == token; }, gone);
    }
    // Must be read before `gone` is moved away.
    const bool found = !gone.empty();
    release(std::move(gone));
    return found;
}

void ReplyHandoffs::drop_expired(Clock::time_point now) {
    std::vector<PageBody> gone;
    {
        std::lock_guard lock(mutex_);
        drop_if([now](const Held& h) { return h.until <= now; }, gone);
    }
    release(std::move(gone));
}

void ReplyHandoffs::clear() {
    std::vector<PageBody> gone;
    {
        std::lock_guard lock(mutex_);
        drop_if([](const Held&) { return true; }, gone);
        newest_call_.clear();
        // Makes put() refuse replies still to come for the old page. calls_ is not reset, so call
        // numbers stay unique across pages.
        ++page_;
        dropped_with_page_ += gone.size();
    }
    release(std::move(gone));
}

std::size_t ReplyHandoffs::held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

std::size_t ReplyHandoffs::dropped_with_page() const {
    std::lock_guard lock(mutex_);
    return dropped_with_page_;
}

std::size_t ReplyHandoffs::held_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace tarrow
