#pragma once
// Chooses the length of each libssh2_sftp_read call so that the READ requests
// libssh2 keeps ahead of the data cover a wanted window and, for a file of known
// size, stop at its end.
//
// What this relies on (libssh2 1.10): a read call first returns what is left of
// the last reply it received; otherwise it tops its READ requests up to four
// times the length asked (at most 8 MiB) past what it has returned, in requests
// of 30,000 bytes (a last, shorter one is raised to the length asked), and then
// returns the replies that have arrived, up to the length asked. Keeping the
// window in whole requests and asking only at reply boundaries makes every
// request exactly 30,000 bytes, so the plan knows where they end. Should a server
// answer differently, only the amount asked ahead is off, never the data.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarrow {

class ReadPlan {
public:
    // The largest length next() returns.
    static constexpr std::size_t kMaxLength = 279 * 30000 / 4;

    explicit ReadPlan(std::optional<std::uint64_t> size) : size_(size) {}

    // Length for the next read call, `window` being the bytes to keep requested.
    std::size_t next(std::size_t window);
    // That call returned `n` bytes (n > 0).
    void got(std::size_t n);
    // That call returned 0. True when it is the end of the file; false when the
    // file turned out shorter than its size said, and a further call tells.
    bool at_end();

private:
    std::optional<std::uint64_t> size_;  // empty when unknown, or no longer trusted
    std::uint64_t received_ = 0;         // bytes libssh2 has returned
    std::uint64_t asked_ = 0;            // end of the READ requests sent
};

}  // namespace tarrow
