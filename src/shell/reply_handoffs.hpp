#pragma once
// Large replies waiting for the page to fetch them. Carrying a multi-megabyte text
// through the script bridge converts and copies it on the window's thread; instead
// the bridge answers with a one-time token and the page loads the text over the
// bridge's own URL scheme, streamed, and parses it there: a whole text, or the frames
// of a listing (reply_frames.hpp) while the rest is being written.
//
// A token is served once, then forgotten. What waits is bounded by its bytes: past the
// bound, replies that a later call of the same command has superseded go, oldest first;
// the newest call's reply of each command stays. A reply also goes when the page gives
// it up, when it has waited too long, and with the page (a reload). What goes is handed
// to `release`, so that freeing a large listing need not hold up the window's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/result.hpp"
#include "reply_frames.hpp"

namespace tarrow {

// The page's bridge script fetches kReplyBase + token when a reply starts with
// kReplyMark (a whole text) or kFramesMark (frames), and kReplyBase + "drop/" + token
// when it no longer wants one.
inline constexpr std::string_view kReplyBase = "ipc://localhost/reply/";
inline constexpr std::string_view kDropPrefix = "drop/";
inline constexpr char kReplyMark = '\x01';  // no JSON text starts with either
inline constexpr char kFramesMark = '\x02';

// Which call a reply answers: its command, its number among all calls, and the page
// that made it (each load of the page is a new one).
struct CallTicket {
    std::string lane;
    std::uint64_t call = 0;
    std::uint64_t page = 0;
};

class ReplyHandoffs {
public:
    using Clock = std::chrono::steady_clock;
    // Frees what was dropped; the default frees it where it was dropped.
    using Release = std::function<void(std::vector<PageBody>)>;

    // Replies from this size on are handed over by token.
    static constexpr std::size_t kMinSize = kWholeReplyBytes;
    static constexpr std::size_t kMaxHeldBytes = std::size_t(256) << 20;
    static constexpr std::chrono::seconds kLifetime{30};

    explicit ReplyHandoffs(Release release = {});

    // Numbers a new call of the command `lane` from the page shown now: its reply
    // supersedes those of the calls before it.
    CallTicket note_call(std::string_view lane);
    // Keeps `body`, the reply to `ticket`'s call, under a new token. Fails, dropping the
    // body, when the page that made the call is gone or no token can be made.
    Result<std::string> put(PageBody body, const CallTicket& ticket, Clock::time_point now = Clock::now());
    // The body kept under `token`, once; an unknown, used or expired token gives nothing.
    std::optional<PageBody> take(std::string_view token, Clock::time_point now = Clock::now());
    // Drops the body kept under `token`: the page gave it up. False when none is.
    bool forget(std::string_view token);
    void drop_expired(Clock::time_point now = Clock::now());
    // Drops everything, and every reply still to come for the page shown until now: that
    // page is gone.
    void clear();
    std::size_t held() const;
    std::size_t held_bytes() const;
    // How many replies went because their page had gone, held or still to come.
    std::size_t dropped_with_page() const;

private:
    struct Held {
        std::string token;
        PageBody body;
        std::size_t bytes;
        std::string lane;
        std::uint64_t call;
        Clock::time_point until;
    };
    bool superseded(const Held& held) const;
    // Moves the bodies `drop` picks out of `held_` into `gone`.
    void drop_if(const std::function<bool(const Held&)>& drop, std::vector<PageBody>& gone);
    void release(std::vector<PageBody> gone);

    Release release_;
    mutable std::mutex mutex_;
    std::vector<Held> held_;  // oldest first
    std::size_t bytes_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> newest_call_;
    std::uint64_t calls_ = 0;
    std::uint64_t page_ = 0;
    std::size_t dropped_with_page_ = 0;
};

}  // namespace tarrow
