#pragma once
// The rate one direction of a connection has carried lately, and the amount of
// data to keep in flight on it: about a quarter second's worth, so that the link
// stays busy while a cancel or an error has little queued behind it to wait for.
// Where the peer buffers what is in flight (an upload), the round trip bounds it
// further: see in_flight().
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarrow {

inline constexpr std::size_t kMinWindow = 64u << 10;
inline constexpr std::size_t kMaxWindow = 8u << 20;
inline constexpr std::size_t kMinInFlight = 256u << 10;

class LinkRate {
public:
    using Clock = std::chrono::steady_clock;

    // `bytes` arrived (or were acknowledged) over `elapsed` of transfer time.
    void add(std::uint64_t bytes, Clock::duration elapsed);

    // Bytes to keep in flight: a quarter second at the measured rate, between
    // kMinWindow and kMaxWindow; kMinWindow until there is a measurement.
    std::size_t window() const;

    // One request took `elapsed` from being sent to being answered; the shortest of
    // them is the link's round trip.
    void round_trip(Clock::duration elapsed);
    // A new transfer measures the round trip afresh: the path may have changed since.
    void forget_round_trip();
    // Bytes to keep unanswered: four round trips at the measured rate, so the rate can
    // still grow fourfold a sample, at least kMinInFlight and at most window();
    // kMinInFlight (at most window()) until a round trip is measured. OpenSSH's
    // server, handed megabytes more than a fast, near link needs, slows down to a trickle
    // for most of a second (it reads more as its own window reopens); a quarter second's
    // worth on a link with a round trip of a millisecond is hundreds of times that.
    std::size_t in_flight() const;

private:
    double bytes_per_second_ = 0;
    std::uint64_t pending_bytes_ = 0;
    Clock::duration pending_time_{};
    Clock::duration round_trip_ = Clock::duration::max();
};

}  // namespace tarrow
