#pragma once
// Large replies waiting for the page to fetch them. Carrying a multi-megabyte text
// through the script bridge converts and copies it on the window's thread; instead
// the bridge answers with a one-time token and the page loads the text over the
// bridge's own URL scheme, streamed, and parses it there: a whole text, or the frames
// of a streamed reply (reply_frames.hpp) while the rest is being written.
// A token is served once, then forgotten; texts not fetched go after a while, when
// more than a few wait, or when the page is loaded again.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/result.hpp"
#include "reply_frames.hpp"

namespace tarrow {

// The page's bridge script fetches kReplyBase + token when a reply starts with
// kReplyMark (a whole text) or kFramesMark (frames).
inline constexpr std::string_view kReplyBase = "ipc://localhost/reply/";
inline constexpr char kReplyMark = '\x01';  // no JSON text starts with either
inline constexpr char kFramesMark = '\x02';

class ReplyHandoffs {
public:
    using Clock = std::chrono::steady_clock;

    // Replies from this size on are handed over by token.
    static constexpr std::size_t kMinSize = std::size_t(256) << 10;
    static constexpr std::size_t kMaxHeld = 8;
    static constexpr std::chrono::seconds kLifetime{30};

    // Keeps `body` under a new token (dropping the oldest when kMaxHeld wait already).
    // Without a random source `body` is left as it was.
    Result<std::string> put(PageBody&& body, Clock::time_point now = Clock::now());
    // The body kept under `token`, once; an unknown, used or expired token gives nothing.
    std::optional<PageBody> take(std::string_view token, Clock::time_point now = Clock::now());
    void drop_expired(Clock::time_point now = Clock::now());
    void clear();
    std::size_t held() const;
    std::size_t held_bytes() const;

private:
    struct Held {
        std::string token;
        PageBody body;
        Clock::time_point until;
    };
    void drop_expired_locked(Clock::time_point now);

    mutable std::mutex mutex_;
    std::vector<Held> held_;  // oldest first; a handful at most
};

}  // namespace tarrow
