#include "link_rate.hpp"

#include <algorithm>

namespace tarrow {

namespace {

// Shorter samples are dominated by single round trips and by acknowledgements
// that arrive in bursts.
constexpr auto kSampleTime = std::chrono::milliseconds(200);
constexpr double kWindowSeconds = 0.25;

}  // namespace

void LinkRate::add(std::uint64_t bytes, Clock::duration elapsed) {
    pending_bytes_ += bytes;
    pending_time_ += elapsed;
    if (pending_time_ < kSampleTime) return;
    double sample = static_cast<double>(pending_bytes_) /
                    std::chrono::duration<double>(pending_time_).count();
    // Half old, half new: follows a change within a few samples without letting
    // one stalled or bursty sample swing the window far.
    bytes_per_second_ = bytes_per_second_ > 0 ? (bytes_per_second_ + sample) / 2 : sample;
    pending_bytes_ = 0;
    pending_time_ = {};
}

std::size_t LinkRate::window() const {
    double wanted = bytes_per_second_ * kWindowSeconds;
    if (wanted <= static_cast<double>(kMinWindow)) return kMinWindow;
    if (wanted >= static_cast<double>(kMaxWindow)) return kMaxWindow;
    return static_cast<std::size_t>(wanted);
}

}  // namespace tarrow
