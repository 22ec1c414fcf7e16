// A download's bytes written on a thread of their own: every byte in order, in whole
// chunks, a writer's failure reported to the reading side, nothing written after the
// object is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "remote/write_behind.hpp"

using namespace tarrow;

namespace {

constexpr std::size_t kBlock = 4 * kChunkSize + 100;

// Feeds `total` bytes (a pattern that shows a lost or repeated piece) in reads of
// `step` bytes, as a download does.
Status feed(WriteBehind& out, std::size_t total, std::size_t step) {
    for (std::size_t at = 0; at < total;) {
        std::size_t n = std::min(step, total - at);
        std::span<char> room = TRY(out.room(step));
        for (std::size_t i = 0; i < n; ++i) room[i] = static_cast<char>((at + i) * 7 % 251);
        out.commit(n);
        at += n;
    }
    return out.finish();
}

}  // namespace

TEST(WriteBehind, EveryByteArrivesInOrderInWholeChunks) {
    struct Case {
        std::size_t total, step;
    };
    // Nothing; less than a chunk; within the first block (no thread); many blocks, with
    // reads that do not line up with chunks or blocks.
    for (Case c : {Case{0, 1000}, Case{10, 1000}, Case{3 * kChunkSize, 30000},
                   Case{40 * kChunkSize + 17, 30000}, Case{9 * kChunkSize, 3 * kChunkSize}}) {
        SCOPED_TRACE(c.total);
        std::string got;
        std::vector<std::size_t> sizes;
        Writer writer = [&](std::span<const char> b) -> Status {
            got.append(b.data(), b.size());
            sizes.push_back(b.size());
            return {};
        };
        WriteBehind out(writer, kBlock);
        ASSERT_TRUE(feed(out, c.total, c.step));
        ASSERT_EQ(got.size(), c.total);
        for (std::size_t i = 0; i < c.total; ++i)
            ASSERT_EQ(got[i], static_cast<char>(i * 7 % 251)) << "at " << i;
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kChunkSize);
    }
}

TEST(WriteBehind, TheWritersFailureStopsTheReadingSide) {
    // Failing at once (written on the caller's thread at the end) and after a few
    // chunks (on the writer's thread, reported by a later room or by finish).
    for (int fail_at : {1, 6}) {
        SCOPED_TRACE(fail_at);
        int calls = 0;
        Writer writer = [&](std::span<const char>) -> Status {
            if (++calls == fail_at) return fail("No space left on device");
            return {};
        };
        WriteBehind out(writer, kBlock);
        Status fed = feed(out, fail_at == 1 ? 100 : 100 * kChunkSize, 30000);
        ASSERT_FALSE(fed);
        EXPECT_EQ(fed.error(), "No space left on device");
        EXPECT_EQ(calls, fail_at);
    }
}

TEST(WriteBehind, NothingIsWrittenOnceItIsDropped) {
    // A slow disk and a cancelled download: the writer's thread stops at its next chunk
    // and the writer is never called after the object is gone.
    std::atomic<int> calls = 0;
    std::atomic<bool> gone = false, late = false;
    Writer writer = [&](std::span<const char>) -> Status {
        if (gone) late = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return {};
    };
    {
        WriteBehind out(writer, kBlock);
        for (int i = 0; i < 3; ++i) {
            auto room = out.room(2 * kChunkSize);
            ASSERT_TRUE(room);
            out.commit(2 * kChunkSize);
        }
        // Dropped while the thread writes the first of the four chunks handed over.
        while (calls == 0) std::this_thread::yield();
    }
    gone = true;
    const int at_drop = calls.load();
    // Four chunks were handed over; the thread stops at the one it is writing.
    EXPECT_LT(at_drop, 4);
    // A writer left running past the drop would write the rest within a few of its
    // 50 ms chunks: give it the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(late);
    EXPECT_EQ(calls.load(), at_drop);
}
