#include "sftp_transfer.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "sftp_read_plan.hpp"
#include "ssh_error.hpp"

namespace tarrow {

namespace {

using Clock = LinkRate::Clock;

// Measures the time between two transfer steps for the rate.
class StepClock {
public:
    Clock::duration step() {
        auto now = Clock::now();
        auto elapsed = now - last_;
        last_ = now;
        return elapsed;
    }

private:
    Clock::time_point last_ = Clock::now();
};

}  // namespace

Status download_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* handle,
                       std::optional<std::uint64_t> size, LinkRate& rate, const Writer& writer,
                       const Progress& progress) {
    // libssh2 returns the replies that have arrived, so the bytes are gathered
    // into whole 65,536-byte chunks here.
    auto buffer = std::make_unique_for_overwrite<char[]>(kChunkSize + ReadPlan::kMaxLength);
    std::size_t filled = 0;
    auto hand_out = [&](std::size_t at, std::size_t length) -> Status {
        TRY_VOID(writer(std::span<const char>(buffer.get() + at, length)));
        if (!progress(length)) return fail(kCancelled);
        return {};
    };
    ReadPlan plan(size);
    StepClock clock;
    for (;;) {
        ssize_t got = libssh2_sftp_read(handle, buffer.get() + filled, plan.next(rate.window()));
        if (got < 0) return fail(ssh_error(session, static_cast<int>(got), sftp));
        rate.add(static_cast<std::uint64_t>(got), clock.step());
        if (got == 0) {
            if (!plan.at_end()) continue;
            if (filled > 0) TRY_VOID(hand_out(0, filled));
            return {};
        }
        plan.got(static_cast<std::size_t>(got));
        filled += static_cast<std::size_t>(got);
        std::size_t at = 0;
        for (; filled - at >= kChunkSize; at += kChunkSize) TRY_VOID(hand_out(at, kChunkSize));
        if (at > 0) {
            std::memmove(buffer.get(), buffer.get() + at, filled - at);
            filled -= at;
        }
    }
}

UploadOutcome upload_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp,
                            LIBSSH2_SFTP_HANDLE* handle, LinkRate& rate, const Reader& reader,
                            const Progress& progress) {
    // Room for the largest window twice over, so the unacknowledged tail moves to
    // the front at most once per window sent. Pages never filled are never touched.
    const std::size_t capacity = 2 * kMaxWindow + kChunkSize;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    // [begin, end) is read from the reader but not yet acknowledged by the server;
    // libssh2 remembers which of it is already on the wire.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::deque<std::size_t> chunks;  // reader chunks not yet fully acknowledged
    std::size_t front_acked = 0;     // acknowledged bytes of chunks.front()
    bool source_done = false;
    StepClock clock;

    auto write_some = [&]() -> Status {
        ssize_t acked = libssh2_sftp_write(handle, buffer.get() + begin, end - begin);
        if (acked < 0) return fail(ssh_error(session, static_cast<int>(acked), sftp));
        rate.add(static_cast<std::uint64_t>(acked), clock.step());
        begin += static_cast<std::size_t>(acked);
        front_acked += static_cast<std::size_t>(acked);
        return {};
    };
    // libssh2 may have sent part of a write request when it returned; closing the
    // handle then would leave half a request in the stream and wreck the session.
    // So before stopping early, everything handed to it is written out: at most
    // one window, a quarter second of the link.
    auto settle = [&]() {
        while (begin < end && write_some()) {
        }
    };

    for (;;) {
        if (!source_done && end + kChunkSize > capacity) {
            std::memmove(buffer.get(), buffer.get() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        const std::size_t window = rate.window();
        while (!source_done && end - begin < window && end + kChunkSize <= capacity) {
            auto got = reader(std::span<char>(buffer.get() + end, kChunkSize));
            if (!got) {
                settle();
                return {UploadEnd::failed, std::move(got).error()};
            }
            std::size_t n = std::min(*got, kChunkSize);
            if (n == 0) {
                source_done = true;
                break;
            }
            end += n;
            chunks.push_back(n);
        }
        if (begin == end) return {};

        if (auto written = write_some(); !written) return {UploadEnd::failed, written.error()};
        while (!chunks.empty() && front_acked >= chunks.front()) {
            std::size_t len = chunks.front();
            front_acked -= len;
            chunks.pop_front();
            if (!progress(len)) {
                settle();
                return {UploadEnd::cancelled, kCancelled};
            }
        }
    }
}

}  // namespace tarrow
