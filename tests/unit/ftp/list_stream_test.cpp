#include <gtest/gtest.h>

#include "ftp/list_line.hpp"
#include "ftp/list_stream.hpp"

using namespace tarrow;
using namespace tarrow::ftp;

namespace {

constexpr std::int64_t kNow = 1781524800;

std::vector<std::string> names(const std::vector<ListEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// However the bytes are cut into reads, the lines and so the entries are the same:
// line ends split between reads, blank lines, broken UTF-8, a last line without its end.
TEST(ListStream, ReadsCutAnywhereGiveTheSameEntries) {
    const std::string data =
        "drwxr-xr-x 2 u g 0 Jan 1 2020 dir\r\n\r\n\n-rw-r--r-- 1 u g 3 Jan 1 2020 a\xFF.txt\n"
        "type=file;size=1; b\r\ntype=dir; ..\r\ntype=file;size=2; last";
    const std::vector<std::string> expected = {"dir", "a\xEF\xBF\xBD.txt", "b", "last"};
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, data.size()}) {
            SCOPED_TRACE(testing::Message() << "cut " << cut << ", step " << step);
            ListStream stream("/f", kNow);
            std::string_view rest(data);
            ASSERT_TRUE(stream.feed(rest.substr(0, cut)));
            rest.remove_prefix(cut);
            while (!rest.empty()) {
                ASSERT_TRUE(stream.feed(rest.substr(0, step)));
                rest.remove_prefix(std::min(step, rest.size()));
            }
            ASSERT_TRUE(stream.end());
            auto entries = stream.take_entries();
            EXPECT_EQ(names(entries), expected);
            EXPECT_EQ(entries.back().path, "/f/last");
        }
    }
}

// The bound counts every byte taken and what each entry keeps, so neither many tiny
// lines, nor lines that make no entry, nor one line without end, nor short lines in a
// long folder name get past it.
TEST(ListStream, TheBoundCountsBytesAndWhatEntriesKeep) {
    struct Case {
        std::string name;
        std::string folder;
        std::string block;  // fed again and again
        std::size_t most_blocks;  // the bound is passed by this block at the latest
    };
    constexpr std::size_t kLimit = 100000;
    const std::size_t per_tiny = 14 + sizeof(ListEntry) + 1 + 2;  // "type=file; x\r\n", entry "x" at "/x"
    const std::string long_folder(5000, 'f');
    const Case cases[] = {
        {"tiny lines", "/", "type=file; x\r\n", kLimit / per_tiny + 1},
        {"lines that make no entry", "/", "type=pdir; ..\r\n", kLimit / 15 + 1},
        {"one line without end", "/", std::string(1000, 'n'), kLimit / 1000 + 1},
        {"a long folder name", long_folder, "type=file; y\n",
         kLimit / (13 + sizeof(ListEntry) + 1 + 5002) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListStream stream(c.folder, kNow, kLimit);
        std::size_t fed = 0;
        while (fed <= c.most_blocks && stream.feed(c.block)) ++fed;
        EXPECT_LE(fed, c.most_blocks);
        EXPECT_GT(stream.charged(), kLimit);
        // Once over, it stays over, and holds nothing.
        EXPECT_FALSE(stream.feed("z\r\n"));
        EXPECT_FALSE(stream.end());
        EXPECT_TRUE(stream.take_entries().empty());
    }
}

TEST(ListStream, UpToTheBoundIsTaken) {
    // Lines that make no entry cost their bytes only: exactly the limit passes, a byte more does not.
    const std::string line = "type=pdir; ..\n";
    ListStream exact("/", kNow, line.size() * 3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(exact.feed(line));
    EXPECT_TRUE(exact.end());
    EXPECT_FALSE(exact.feed("x"));

    // A last line without its end is paid for when the stream ends.
    const std::string a = "type=file; a";
    const std::size_t entry = sizeof(ListEntry) + 1 + 2;
    ListStream last("/", kNow, a.size() + entry);
    ASSERT_TRUE(last.feed(a));
    ASSERT_TRUE(last.end());
    EXPECT_EQ(names(last.take_entries()), std::vector<std::string>{"a"});
    ListStream over("/", kNow, a.size() - 1 + entry);
    ASSERT_TRUE(over.feed(a));
    EXPECT_FALSE(over.end());

    // Entries kept before bytes that pass the bound are let go with them.
    ListStream then_bytes("/", kNow, a.size() + 1 + 2 * entry);
    ASSERT_TRUE(then_bytes.feed(a + "\n"));
    EXPECT_FALSE(then_bytes.feed(std::string(entry + 1, 'n')));
    EXPECT_TRUE(then_bytes.take_entries().empty());
}

}  // namespace
