#pragma once
// The rate one direction of a connection has carried lately, and the amount of
// data to keep in flight on it: about a quarter second's worth, so that the link
// stays busy while a cancel or an error has little queued behind it to wait for.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarrow {

inline constexpr std::size_t kMinWindow = 64u << 10;
inline constexpr std::size_t kMaxWindow = 8u << 20;

class LinkRate {
public:
    using Clock = std::chrono::steady_clock;

    // `bytes` arrived (or were acknowledged) over `elapsed` of transfer time.
    void add(std::uint64_t bytes, Clock::duration elapsed);

    // Bytes to keep in flight: a quarter second at the measured rate, between
    // kMinWindow and kMaxWindow; kMinWindow until there is a measurement.
    std::size_t window() const;

private:
    double bytes_per_second_ = 0;
    std::uint64_t pending_bytes_ = 0;
    Clock::duration pending_time_{};
};

}  // namespace tarrow
