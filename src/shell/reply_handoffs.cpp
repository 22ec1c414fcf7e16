#include "reply_handoffs.hpp"

#include <algorithm>

#include "launch_key.hpp"

namespace tarrow {

Result<std::string> ReplyHandoffs::put(PageBody&& body, Clock::time_point now) {
    std::string token = TRY(random_token());
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
    if (held_.size() >= kMaxHeld) held_.erase(held_.begin());
    held_.push_back(Held{token, std::move(body), now + kLifetime});
    return token;
}

std::optional<PageBody> ReplyHandoffs::take(std::string_view token, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
    if (it == held_.end()) return std::nullopt;
    PageBody body = std::move(it->body);
    held_.erase(it);
    return body;
}

void ReplyHandoffs::drop_expired(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
}

void ReplyHandoffs::drop_expired_locked(Clock::time_point now) {
    std::erase_if(held_, [now](const Held& h) { return h.until <= now; });
}

void ReplyHandoffs::clear() {
    std::lock_guard lock(mutex_);
    held_.clear();
}

std::size_t ReplyHandoffs::held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

std::size_t ReplyHandoffs::held_bytes() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const Held& h : held_) total += h.body.text.size();
    return total;
}

}  // namespace tarrow
