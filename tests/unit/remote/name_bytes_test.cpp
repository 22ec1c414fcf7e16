// Names that are not UTF-8: shown repaired, addressed by a marked path that no file
// can have, and brought back to their own bytes for walks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "remote/name_bytes.hpp"
#include "remote/utf8.hpp"

namespace tarrow {
namespace {

using namespace std::string_literals;

TEST(NameBytes, MarkedPathsKeepEveryByteAndNeverMeetARealName) {
    struct Case {
        std::string bytes, marked;
    };
    const Case cases[] = {
        {"/d/caf\xC3\xA9", "/d/caf\xC3\xA9"},            // UTF-8 stays as it is
        {"/d/caf\xEF\xBF\xBD", "/d/caf\xEF\xBF\xBD"},    // a real U+FFFD too
        {"/d/caf\xE9", "/d/caf\0e9"s},
        {"/d/caf\xE8", "/d/caf\0e8"s},
        {"/d\xFF/x\x80y", "/d\0ff/x\080y"s},
        {"/t/\xF0\x9F\x98", "/t/\0f0\09f\098"s},         // a cut sequence: each byte of it
        {"/s/\xED\xA0\x80", "/s/\0ed\0a0\080"s},         // an encoded surrogate is not UTF-8
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        EXPECT_EQ(marked_path(c.bytes), c.marked) << c.bytes;
        EXPECT_EQ(system_path(marked_path(c.bytes)), c.bytes) << c.bytes;
        EXPECT_TRUE(is_valid_utf8(marked_path(c.bytes))) << c.bytes;
        EXPECT_TRUE(seen.insert(marked_path(c.bytes)).second) << "two names, one path: " << c.bytes;
    }
    // A text without marks is its own bytes; a NUL that is no mark stays.
    EXPECT_EQ(system_path("/plain/caf\xEF\xBF\xBD"), "/plain/caf\xEF\xBF\xBD");
    EXPECT_EQ(system_path("/a\0zz\0f"s), "/a\0zz\0f"s);
}

TEST(NameBytes, AnEntryIsNamedFromItsFolderAndItsOwnBytes) {
    struct Case {
        std::string folder, raw, name, path, system_name;
        bool repaired;
    };
    const Case cases[] = {
        {"/d", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD", "/d/caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD", false},
        {"/d", "caf\xE9", "caf\xEF\xBF\xBD", "/d/caf\0e9"s, "caf\xE9", true},
        {"/", "\xFF", "\xEF\xBF\xBD", "/\0ff"s, "\xFF", true},
        // A folder that is not UTF-8 marks every path in it, though the name is fine.
        {"/h\xE9", "x", "x", "/h\0e9/x"s, "x", true},
    };
    for (const Case& c : cases) {
        ListEntry entry;
        name_entry(entry, c.folder, c.raw);
        EXPECT_EQ(entry.name, c.name) << c.raw;
        EXPECT_EQ(entry.path, c.path) << c.raw;
        EXPECT_EQ(entry.name_repaired, c.repaired) << c.raw;
        EXPECT_EQ(entry_system_name(entry), c.system_name) << c.raw;
        EXPECT_EQ(entry_system_path(entry), c.folder + (c.folder == "/" ? "" : "/") + c.raw) << c.raw;
    }
}

TEST(Utf8, RepairTellsWhereEachByteCameFrom) {
    std::vector<std::size_t> origin;
    const std::string raw = "a\xE9z\xF0\x9F\x98\x80\xFF";
    EXPECT_EQ(repair_utf8(raw, origin), "a\xEF\xBF\xBDz\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(repair_utf8(raw, origin), repair_utf8(raw));
    EXPECT_EQ(origin, (std::vector<std::size_t>{0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 7, 7, 8}));
}

}  // namespace
}  // namespace tarrow
