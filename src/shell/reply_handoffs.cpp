#include "reply_handoffs.hpp"

#include <algorithm>

#include "launch_key.hpp"

namespace tarrow {

Result<std::string> ReplyHandoffs::put(std::string&& text, Clock::time_point now) {
    std::string token = TRY(random_token());
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
    if (held_.size() >= kMaxHeld) held_.erase(held_.begin());
    held_.push_back(Held{token, std::move(text), now + kLifetime});
    return token;
}

std::optional<std::string> ReplyHandoffs::take(std::string_view token, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
    if (it == held_.end()) return std::nullopt;
    std::string text = std::move(it->text);
    held_.erase(it);
    return text;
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
    for (const Held& h : held_) total += h.text.size();
    return total;
}

}  // namespace tarrow
