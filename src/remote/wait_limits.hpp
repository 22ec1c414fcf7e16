#pragma once
// How long the client waits on a server before it gives up, and what ends a wait early.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

// The longest a connection may stay silent while we wait on it (a reply, a listing's or
// a transfer's bytes, a server that takes nothing we send), for every protocol.
inline constexpr std::chrono::milliseconds kIdleLimit{30000};
// Waits are cut into slices this long, so that a raised flag is seen between two.
inline constexpr std::chrono::milliseconds kWaitSlice{200};
// A cancelled transfer or a closing application leaves the transfer this long to stop
// on its own (to abort on the server and remove its temporary file) before its waits end.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// "30 seconds", "1 second", "250 ms".
std::string wait_words(std::chrono::milliseconds wait);
// A connection that stopped answering within `idle`.
std::string silent_server(std::chrono::milliseconds idle);

// The flags that end one connection's waits early, raised from any thread (a cancel, a
// disconnect, the application closing). Read only by the thread using the connection.
class Interrupt {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // Once `flag` is up, waits end `grace` after this connection first noticed it.
    void watch(Flag flag, std::chrono::milliseconds grace = {});
    // Forgets every flag watched; tripped() starts afresh.
    void clear();
    // The same flags and graces, as if none had been noticed yet: for a new connection
    // that cleans up after this one was cut short, so that it gets a grace of its own and
    // no more.
    Interrupt afresh() const;
    // Whether a watched flag has been up for its grace.
    bool raised();
    // raised() has answered true since the last clear(): the connection was left out of
    // step, and is no use any more.
    bool tripped() const { return tripped_; }

private:
    struct Watched {
        Flag flag;
        std::chrono::milliseconds grace;
        std::optional<std::chrono::steady_clock::time_point> seen;
    };
    std::vector<Watched> flags_;
    bool tripped_ = false;
};

}  // namespace tarrow
