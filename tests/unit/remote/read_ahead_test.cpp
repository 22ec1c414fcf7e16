/*
 * Runs the read-ahead over sources held in memory and compares what comes out with what went in.
 * Each test wraps a source in a Reader, lets ReadAhead::read take bytes up to a limit, then drains
 * the reader made from the result, which joins the bytes in hand to the rest of the source. The
 * source keeps its own position, moved by reads and reset by a rewind, so a byte lost or given
 * twice shows in the comparison.
 */
#include "remote/read_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarrow {
namespace {

// A source that gives at most `step` bytes a call, so that reads come short.
struct Source {
    std::string bytes;
    std::size_t step = kChunkSize;
    std::size_t pos = 0;
    Reader reader() {
        // The lambda holds a pointer to this object, so the Source must outlive its reader and
        // stay where it is.
        return [this](std::span<char> buf) -> Result<std::size_t> {
            // At the end the remainder is 0, so the read returns 0, which drain takes as the end
            // of the data.
            std::size_t n = std::min({buf.size(), step, bytes.size() - pos});
            std::copy_n(bytes.data() + pos, n, buf.data());
            pos += n;
            return n;
        };
    }
};

std::string drain(const Reader& reader) {
    std::string out;
    std::string buf(kChunkSize, '\0');
    for (;;) {
        auto got = reader(std::span<char>(buf));
        EXPECT_TRUE(got);
        // A failed read ends the loop too, so a broken reader fails the test instead of spinning.
        if (!got || *got == 0) return out;
        out.append(buf.data(), *got);
    }
}

std::string pattern(std::size_t n) {
    std::string out(n, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 and byte 256 is 1, so
    // shifted blocks differ.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
    return out;
}

TEST(ReadAhead, TellsASmallSourceAndGivesEveryByteOnce) {
    constexpr std::size_t limit = 3 * kChunkSize;
    struct Case {
        std::size_t size, step;
        bool whole;
    };
    const Case cases[] = {
        {0, kChunkSize, true},          {1, kChunkSize, true},         {limit, kChunkSize, true},
        {limit, 1000, true},            {limit + 1, kChunkSize, false}, {limit + 1, 1000, false},
        {10 * limit, kChunkSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.step << " a read");
        Source source{pattern(c.size), c.step};
        auto ahead = ReadAhead::read(source.reader(), limit);
        ASSERT_TRUE(ahead);
        EXPECT_EQ(ahead->whole(), c.whole);
        if (c.whole) {
            EXPECT_EQ(std::string(ahead->bytes().data(), ahead->bytes().size()), source.bytes);
        }
        EXPECT_TRUE(drain(ahead->reader()) == source.bytes);
    }
}

// The source starts again at its first byte: what was read ahead is not given twice.
TEST(ReadAhead, ARewindGivesTheSourceAgainFromItsStart) {
    Source source{pattern(5 * kChunkSize)};
    Reader from_source = source.reader();
    Rewind to_start = [&]() -> Status {
        source.pos = 0;
        return {};
    };
    auto ahead = ReadAhead::read(from_source, 2 * kChunkSize);
    ASSERT_TRUE(ahead);
    Reader reader = ahead->reader();
    Rewind rewind = ahead->rewind(to_start);
    std::string buf(1000, '\0');
    // Takes 1000 bytes first, so the rewind happens with bytes read ahead still waiting.
    ASSERT_TRUE(reader(std::span<char>(buf)));
    ASSERT_TRUE(rewind());
    EXPECT_TRUE(drain(reader) == source.bytes);
    EXPECT_FALSE(ahead->rewind({})) << "no rewind without the source's";
}

TEST(ReadAhead, TheSourcesFailureIsItsOwn) {
    int calls = 0;
    Reader failing = [&](std::span<char> buf) -> Result<std::size_t> {
        // The first call reports a full buffer and the second fails, so the error comes with bytes
        // already in hand.
        if (++calls > 1) return fail("read error on source");
        return buf.size();
    };
    auto ahead = ReadAhead::read(failing, 4 * kChunkSize);
    ASSERT_FALSE(ahead);
    EXPECT_EQ(ahead.error(), "read error on source");
}

}  // namespace
}  // namespace tarrow
