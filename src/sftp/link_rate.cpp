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
    // A slower sample counts at once: whatever is in flight must drain at the
    // new rate. A faster one counts half, so a burst of acknowledgements does not
    // swing the window up; the window still reaches the link's rate in a few samples.
    if (bytes_per_second_ <= 0 || sample < bytes_per_second_)
        bytes_per_second_ = sample;
    else
        bytes_per_second_ = (bytes_per_second_ + sample) / 2;
    pending_bytes_ = 0;
    pending_time_ = {};
}

std::size_t LinkRate::window() const {
    double wanted = bytes_per_second_ * kWindowSeconds;
    if (wanted <= static_cast<double>(kMinWindow)) return kMinWindow;
    if (wanted >= static_cast<double>(kMaxWindow)) return kMaxWindow;
    return static_cast<std::size_t>(wanted);
}

void LinkRate::round_trip(Clock::duration elapsed) { round_trip_ = std::min(round_trip_, elapsed); }

void LinkRate::forget_round_trip() { round_trip_ = Clock::duration::max(); }

std::size_t LinkRate::in_flight() const {
    const std::size_t most = window();
    if (bytes_per_second_ <= 0) return most;
    if (round_trip_ == Clock::duration::max()) return std::min(most, kMinInFlight);
    const double wanted = 4 * bytes_per_second_ * std::chrono::duration<double>(round_trip_).count();
    return std::min(most, std::max(kMinInFlight, static_cast<std::size_t>(std::min(wanted, static_cast<double>(kMaxWindow)))));
}

}  // namespace tarrow
