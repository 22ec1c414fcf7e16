#include "sftp_read_plan.hpp"

#include <algorithm>

namespace tarrow {

namespace {

constexpr std::uint64_t kRequest = 30000;  // libssh2's largest READ request
constexpr std::uint64_t kAheadPerLength = 4;
constexpr std::uint64_t kMaxAhead = ReadPlan::kMaxLength * kAheadPerLength;
constexpr std::uint64_t kMinAhead = 3 * kRequest;  // the whole requests nearest 64 KiB

}  // namespace

std::size_t ReadPlan::next(std::size_t window) {
    const std::uint64_t ahead = std::clamp<std::uint64_t>(window / kRequest * kRequest, kMinAhead, kMaxAhead);
    if (!size_) return static_cast<std::size_t>(ahead / kAheadPerLength);
    if (received_ >= *size_) {
        // Everything the size promised is here: one small request tells whether
        // the file really ends (a size can be wrong, or the file still growing).
        return 1;
    }
    if (received_ % kRequest != 0) {
        // libssh2 still holds the rest of a reply and returns it without asking more.
        return static_cast<std::size_t>(kRequest - received_ % kRequest);
    }
    const std::uint64_t outstanding = asked_ - received_;
    const std::uint64_t whole_left = (*size_ - received_) / kRequest * kRequest;
    const std::uint64_t want = std::min(ahead, whole_left);
    if (want > outstanding) {
        asked_ = received_ + want;
        return static_cast<std::size_t>(want / kAheadPerLength);
    }
    if (outstanding > 0) return static_cast<std::size_t>(outstanding / kAheadPerLength);
    // Only part of a request is left: ask for it alone, rounded up to a multiple
    // of four, the finest step libssh2 allows (at most 3 bytes past the end).
    const std::uint64_t length = (*size_ - received_ + kAheadPerLength - 1) / kAheadPerLength;
    asked_ = received_ + length * kAheadPerLength;
    return static_cast<std::size_t>(length);
}

void ReadPlan::got(std::size_t n) {
    received_ += n;
    // More than the size said: the file grew; read on to its end like one of
    // unknown size.
    if (size_ && received_ > *size_) size_.reset();
}

bool ReadPlan::at_end() {
    if (!size_ || received_ >= *size_) return true;
    size_.reset();
    return false;
}

}  // namespace tarrow
