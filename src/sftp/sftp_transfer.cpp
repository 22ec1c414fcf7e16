#include "sftp_transfer.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <utility>

#include "sftp_read_plan.hpp"
#include "remote/write_behind.hpp"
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

// libssh2 cuts what it is handed into WRITE requests of at most 30,000 bytes, starting
// after what it already sent. Handing it whole requests only (but at the end of the
// file) keeps every request full: 64 KiB handed at a time would be sent as 30,000 +
// 30,000 + 5,536, a third more packets, acknowledgements and calls.
constexpr std::size_t kWriteRequest = 30000;

std::size_t whole_requests(std::size_t unacked, bool source_done) {
    if (source_done || unacked < kWriteRequest) return unacked;
    return unacked / kWriteRequest * kWriteRequest;
}

}  // namespace

Status download_handle(SshWaits& waits, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* handle,
                       std::optional<std::uint64_t> size, LinkRate& rate, const Writer& writer,
                       const Progress& progress) {
    // libssh2 returns the replies that have arrived; they go straight into the block
    // the writer's thread takes next. Twice the longest read leaves each block at least
    // one read's worth of bytes before it is handed over.
    WriteBehind out(writer, 2 * ReadPlan::kMaxLength + kChunkSize);
    ReadPlan plan(size);
    StepClock clock;
    std::uint64_t unreported = 0;
    for (;;) {
        const std::size_t length = plan.next(rate.window());
        std::span<char> room = TRY(out.room(length));
        ssize_t got = waits.run([&] { return libssh2_sftp_read(handle, room.data(), length); });
        if (got < 0) return fail(waits.text(static_cast<int>(got), sftp));
        rate.add(static_cast<std::uint64_t>(got), clock.step());
        if (got == 0) {
            if (!plan.at_end()) continue;
            TRY_VOID(out.finish());
            if (unreported > 0 && !progress(unreported)) return fail(kCancelled);
            return {};
        }
        plan.got(static_cast<std::size_t>(got));
        out.commit(static_cast<std::size_t>(got));
        // Progress counts what has arrived; the file is whole only when finish() is.
        for (unreported += static_cast<std::uint64_t>(got); unreported >= kChunkSize; unreported -= kChunkSize)
            if (!progress(kChunkSize)) return fail(kCancelled);
    }
}

UploadOutcome upload_handle(SshWaits& waits, LIBSSH2_SFTP* sftp,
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
    // The first `handed` bytes from begin are libssh2's: it has sent them or will.
    std::size_t handed = 0;
    std::uint64_t acked_total = 0;
    // Where each hand-over ended in the file and when, until it is acknowledged.
    std::deque<std::pair<std::uint64_t, Clock::time_point>> handovers;
    rate.forget_round_trip();
    StepClock clock;

    // Hands libssh2 the first `length` bytes from begin, never fewer than it holds:
    // told less, it would hold back acknowledgements it has already received.
    auto write_some = [&](std::size_t length) -> Status {
        length = std::max(length, handed);
        if (length > handed) {
            handovers.emplace_back(acked_total + length, Clock::now());
            handed = length;
        }
        ssize_t acked = waits.run([&] { return libssh2_sftp_write(handle, buffer.get() + begin, length); });
        if (acked < 0) return fail(waits.text(static_cast<int>(acked), sftp));
        const auto now = Clock::now();
        rate.add(static_cast<std::uint64_t>(acked), clock.step());
        begin += static_cast<std::size_t>(acked);
        front_acked += static_cast<std::size_t>(acked);
        handed -= static_cast<std::size_t>(acked);
        acked_total += static_cast<std::uint64_t>(acked);
        for (; !handovers.empty() && handovers.front().first <= acked_total; handovers.pop_front())
            rate.round_trip(now - handovers.front().second);
        return {};
    };
    // libssh2 may have sent part of a write request when it returned; closing the
    // handle then would leave half a request in the stream and wreck the session.
    // So before stopping early, everything handed to it is written out: at most
    // what is kept in flight.
    auto settle = [&]() {
        while (handed > 0 && write_some(handed)) {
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

        const std::size_t unacked = end - begin, in_flight = rate.in_flight();
        const std::size_t length = whole_requests(std::min(unacked, in_flight), source_done && unacked <= in_flight);
        if (auto written = write_some(length); !written) return {UploadEnd::failed, written.error()};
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
