#include <gtest/gtest.h>

#include "ftp/list_line.hpp"
#include "ftp/list_time.hpp"
#include "remote/name_bytes.hpp"
#include "remote/utf8.hpp"

using namespace tarrow;
using namespace tarrow::ftp;

namespace {

// 2026-06-15T12:00:00Z: a fixed "now" so the year rule is tested, not the calendar.
constexpr std::int64_t kNow = 1781524800;

std::optional<ListEntry> one(const std::string& line, const std::string& folder = "/") {
    auto entries = ftp_list_entries(folder, {line}, kNow);
    if (entries.empty()) return std::nullopt;
    EXPECT_EQ(entries.size(), 1u);
    return entries[0];
}

std::int64_t ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return unix_seconds(CivilTime{y, mo, d, h, mi, s, 0}) * 1000;
}

TEST(ListLine, UnixLines) {
    struct Case {
        std::string line;
        std::string name;
        EntryKind kind;
        std::uint64_t size;
        std::optional<std::int64_t> modified;
    };
    const Case cases[] = {
        {"drwxr-xr-x 2 ftp ftp 4096 Mar 3 09:15 pub", "pub", EntryKind::dir, 4096, ms(2026, 3, 3, 9, 15)},
        {"-rw-r--r-- 1 0 0 1048576 Jan 05 2021 big.bin", "big.bin", EntryKind::file, 1048576, 1609804800000},
        {"lrwxrwxrwx 1 root root 7 Jan 5 2021 current -> releases/2.0", "current", EntryKind::link, 7,
         ms(2021, 1, 5)},
        // One blank ends the date; the rest is the name, its own blanks included.
        {"-rw-r--r--   1 u  g   12 Jun  1 08:00    My Documents", "   My Documents", EntryKind::file, 12,
         ms(2026, 6, 1, 8)},
        // More than 180 days ahead of now: last year.
        {"-rw-r--r-- 1 u g 1 Dec 24 18:00 gift", "gift", EntryKind::file, 1, ms(2025, 12, 24, 18)},
        // Within 180 days ahead: this year.
        {"-rw-r--r-- 1 u g 1 Oct 1 00:00 soon", "soon", EntryKind::file, 1, ms(2026, 10, 1)},
        {"-rwsr-sr-T 1 u g 0 JAN 5 1969 old", "old", EntryKind::file, 0, std::nullopt},
        {"-rw-r--r-- 1 u g 18446744073709551615 Jan 5 2021 max", "max", EntryKind::file,
         18446744073709551615ull, ms(2021, 1, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto e = one(c.line, "/pub/");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(e->path, "/pub/" + c.name);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->size, c.size);
        EXPECT_EQ(e->modified, c.modified);
    }
    // A vertical tab is white space like the others, between columns as inside the date.
    for (std::string line : {"-rw-r--r--\v1 u g 5 Jan\v5 2021\vvt.txt", "01-05-21\v10:30AM\v5\vvt.txt"}) {
        SCOPED_TRACE(line);
        auto e = one(line);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->name, "vt.txt");
        EXPECT_EQ(e->size, 5u);
        EXPECT_TRUE(e->modified);
    }
    auto link = parse_list_line("lrwxrwxrwx 1 root root 7 Jan 5 2021 current -> releases/2.0 -> x", kNow);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->link_target, "releases/2.0");
}

TEST(ListLine, DosLines) {
    auto dir = one("01-05-21  10:30AM       <DIR>          Reports");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->kind, EntryKind::dir);
    EXPECT_EQ(dir->name, "Reports");
    EXPECT_EQ(dir->size, 0u);
    EXPECT_EQ(dir->modified, 1609842600000);

    auto zip = one("12-31-69 11:59PM 1,234,567 old.zip");
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->size, 1234567u);
    EXPECT_EQ(zip->modified, 3155759940000);

    auto a = one("03-04-70 01:00 PM 5 a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->modified, 5403600000);
    EXPECT_EQ(a->name, "a.txt");

    auto noon = one("03-04-70 12:00AM 5 midnight");
    ASSERT_TRUE(noon);
    EXPECT_EQ(noon->modified, ms(1970, 3, 4));
}

TEST(ListLine, MachineListingFacts) {
    auto notes = one("type=file;size=42;modify=20240102030405.123; notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name, "notes.txt");
    EXPECT_EQ(notes->size, 42u);
    EXPECT_EQ(notes->modified, 1704164645123);

    auto data = one("Type=DIR;Size=0; data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->kind, EntryKind::dir);

    auto fine = one("type=file;size=+7;modify=20240102030405.123456789999;unix.mode=0644;unix.uid=x; f");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->size, 7u);
    EXPECT_EQ(fine->modified, 1704164645123);

    // Links as ProFTPD and pure-ftpd write them too.
    for (std::string line : {"type=link;size=3; l", "type=OS.unix=symlink;size=1; l", "type=OS.unix=slink:;size=1; l",
                             "type=os.unix=slink:/t/u;size=1; l"}) {
        auto link = one(line);
        ASSERT_TRUE(link) << line;
        EXPECT_EQ(link->kind, EntryKind::link) << line;
        EXPECT_EQ(link->name, "l") << line;
    }

}

// Where a link leads, as the server's bytes, where its line tells: after " -> " in a
// Unix line, after "slink:" in the type fact. Nothing where the line tells nothing.
TEST(ListLine, LinkTargets) {
    struct Case {
        std::string line;
        ListFormat format;
        std::string name;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"lrwxrwxrwx 1 u g 7 Jan 5 2021 current -> releases/2.0", ListFormat::list, "current", "releases/2.0"},
        {"lrwxrwxrwx 1 u g 7 Jan 5 2021 abs -> /srv/data/x.txt", ListFormat::list, "abs", "/srv/data/x.txt"},
        {"lrwxrwxrwx 1 u g 7 Jan 5 2021 up -> ../a b ", ListFormat::list, "up", "../a b "},
        {"lrwxrwxrwx 1 u g 7 Jan 5 2021 bare", ListFormat::list, "bare", std::nullopt},
        // Only a link's line has a target: an arrow in a file's name is its name.
        {"-rw-r--r-- 1 u g 7 Jan 5 2021 f -> g", ListFormat::list, "f -> g", std::nullopt},
        {"type=OS.unix=slink:/t/u;size=1; l", ListFormat::mlsd, "l", "/t/u"},
        {"type=os.unix=SLINK:Rel/Up=1;size=1; l", ListFormat::mlsd, "l", "Rel/Up=1"},
        {"type=OS.unix=slink:;size=1; l", ListFormat::mlsd, "l", std::nullopt},
        {"type=OS.unix=symlink;size=1; l", ListFormat::mlsd, "l", std::nullopt},
        {"type=file;size=1; f", ListFormat::mlsd, "f", std::nullopt},
        // Bytes that are not UTF-8 stay the server's, in the target as in the name.
        {"lrwxrwxrwx 1 \xFFu g 7 Jan 5 2021 caf\xE9 -> t\xFF/x", ListFormat::list, "caf\xE9", "t\xFF/x"},
        {"type=OS.unix=slink:t\xE9;size=1; l\xE9", ListFormat::mlsd, "l\xE9", "t\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto entries = ftp_list_entries("/f", {c.line}, kNow, c.format);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entry_system_name(entries[0]), c.name);
        EXPECT_EQ(entries[0].link_target, c.target);
    }
}

// Each name exactly as the server sent it: blanks at either end or inside, dot-files,
// in LIST's Unix lines and in MLSD's facts. The name is what follows the one blank that
// ends the date, or the facts.
TEST(ListLine, NamesAsSent) {
    struct Case {
        std::string line;
        ListFormat format;
        std::string name;
    };
    const Case cases[] = {
        {"-rw-r--r-- 1 u g 2 Dec 18 06:18  a.txt", ListFormat::list, " a.txt"},
        {"-rw-r--r-- 1 u g 2 Dec 18 06:18 a.txt  ", ListFormat::list, "a.txt  "},
        {"-rw-r--r-- 1 u g 2 Dec 18 2020 a  b", ListFormat::list, "a  b"},
        {"drwxr-xr-x 2 u g 4096 Dec 18 06:18   backup", ListFormat::list, "  backup"},
        {"-rw-r--r-- 1 u g 2 Dec 18 06:18 .htaccess", ListFormat::list, ".htaccess"},
        {"lrwxrwxrwx 1 u g 2 Dec 18 06:18  l -> t", ListFormat::list, " l"},
        {"type=file;size=2;UNIX.mode=0644;unique=fe00g10c323;  a.txt", ListFormat::mlsd, " a.txt"},
        {"type=file;size=2; a.txt ", ListFormat::mlsd, "a.txt "},
        {"type=dir;modify=20261218061816; .hidden dir", ListFormat::mlsd, ".hidden dir"},
        // No facts at all: the blank, then the name.
        {" plain", ListFormat::mlsd, "plain"},
        {"  spaced", ListFormat::mlsd, " spaced"},
        // LIST keeps reading facts where a server sends them.
        {"type=file;size=2;  a.txt", ListFormat::list, " a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::size_t left_out = 0;
        auto entries = ftp_list_entries("/f", {c.line}, kNow, c.format, &left_out);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, c.name);
        EXPECT_EQ(entries[0].path, "/f/" + c.name);
        EXPECT_EQ(left_out, 0u);
    }
}

// A line whose name cannot be known exactly names no entry, rather than one under
// another entry's name; it is counted as left out. The folder's own lines and a Unix
// listing's "total" line are no entries and are not counted.
TEST(ListLine, LinesLeftOutAndLinesThatAreNoEntry) {
    struct Case {
        std::string line;
        ListFormat format;
        bool counted;
    };
    const Case cases[] = {
        {"total 976660", ListFormat::list, false},
        {"total  24", ListFormat::list, false},
        {"drwxr-xr-x 2 u g 0 Jan 1 2020 .", ListFormat::list, false},
        {"type=cdir;sizd=4096; /home/u/f", ListFormat::mlsd, false},
        {"type=pdir;sizd=4096; ..", ListFormat::mlsd, false},
        {"type=cdir; .", ListFormat::list, false},
        // A second arrow: part of the link's name or of its target?
        {"lrwxrwxrwx 1 u g 7 Jan 5 2021 a -> b -> c", ListFormat::list, true},
        // Failed forms no longer become an entry named after the whole line.
        {"-rw-r--r-- 1 u g 5 Foo 5 2021 x", ListFormat::list, true},
        {"01-05-2021 10:30AM 5 x", ListFormat::list, true},
        {"-rw-r--r-- 1 owner 5 Jan 5 2021 x", ListFormat::list, true},
        {"  no facts in a LIST", ListFormat::list, true},
        {"anything; else", ListFormat::list, true},
        {"total 24", ListFormat::mlsd, true},
        {"type=file;size=1;x", ListFormat::mlsd, true},
        {"type=file;;size=1; x", ListFormat::mlsd, true},
        {"type=OS.unix=blk-8/0; x", ListFormat::mlsd, true},
        // An MLSD line is facts, even when it looks like a Unix line.
        {"-rw-r--r-- 1 u g 5 Jan 5 2021 x", ListFormat::mlsd, true},
        {"type=file; a/b", ListFormat::mlsd, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::size_t left_out = 0;
        EXPECT_TRUE(ftp_list_entries("/f", {c.line}, kNow, c.format, &left_out).empty());
        EXPECT_EQ(left_out, c.counted ? 1u : 0u);
    }
}

TEST(ListLine, RejectedLinesAndDroppedNames) {
    for (std::string line : {"type=OS.unix=chr-1/3; x", "size=abc; y", "unix.mode=99; z", "modify=2024x; w",
                             "type=pdir; ..", "type=cdir; .", "drwxr-xr-x 2 u g 0 Jan 1 2020 .",
                             "drwxr-xr-x 2 u g 0 Jan 1 2020 ..", "01-05-21 10:30AM <DIR> .."}) {
        EXPECT_FALSE(one(line)) << line;
    }
    EXPECT_TRUE(one("-rw-r--r-- 1 u g 0 Jan 1 2020 ..."));
    EXPECT_FALSE(one("modify=19600101000000; before")->modified);
}

TEST(ListLine, NamesThatAreNotOneEntryAreDropped) {
    for (std::string line : {std::string("-rw-r--r-- 1 u g 1 Jan 1 2020 ../../etc/passwd"), std::string("type=file; a/b"),
                             std::string("type=file; a\0b", 14), std::string("type=file; /abs")}) {
        EXPECT_FALSE(one(line)) << line;
    }
    // A backslash is a legal character in a Unix name; the listing keeps it.
    auto back = one("type=file; a\\b");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "a\\b");
}

// Lines are the server's bytes: a name that is not UTF-8 is shown repaired, its path is
// marked (the repaired text may be another entry's real name), and its bytes are kept.
TEST(ListLine, NamesThatAreNotUtf8AreMarkedInEveryForm) {
    using namespace std::string_literals;
    struct Case {
        std::string line, folder, path, bytes;
        EntryKind kind;
    };
    const Case cases[] = {
        {"-rw-r--r-- 1 u g 5 Jan 05 2021 caf\xE9", "/pub", "/pub/caf\0e9"s, "caf\xE9", EntryKind::file},
        {"lrwxrwxrwx 1 \xFFu g 7 Jan 5 2021 caf\xE9 -> t\xFF", "/pub", "/pub/caf\0e9"s, "caf\xE9", EntryKind::link},
        {"01-05-21 10:30AM <DIR> caf\xE9 x", "/", "/caf\0e9 x"s, "caf\xE9 x", EntryKind::dir},
        {"type=file;size=3;x=\xE9\xE9; caf\xE9", "/", "/caf\0e9"s, "caf\xE9", EntryKind::file},
        {"type=file; \xF0\x9F caf\xE9", "/", "/\0f0\09f caf\0e9"s, "\xF0\x9F caf\xE9", EntryKind::file},
        // The folder PWD gave is not UTF-8: every path in it is marked.
        {"-rw-r--r-- 1 u g 5 Jan 05 2021 plain", "/d\xE9", "/d\0e9/plain"s, "plain", EntryKind::file},
    };
    for (const Case& c : cases) {
        auto entry = one(c.line, c.folder);
        ASSERT_TRUE(entry) << c.line;
        EXPECT_EQ(entry->name, repair_utf8(c.bytes)) << c.line;
        EXPECT_EQ(entry->path, c.path) << c.line;
        EXPECT_EQ(entry->kind, c.kind) << c.line;
        EXPECT_TRUE(entry->name_repaired) << c.line;
        EXPECT_EQ(entry_system_name(*entry), c.bytes) << c.line;
        EXPECT_EQ(entry_system_path(*entry), entry_path(c.folder, c.bytes)) << c.line;
    }
    // The same listing with a real U+FFFD: two entries of one name, never of one path.
    auto both = ftp_list_entries("/pub", {"type=file; caf\xE9", "type=file; caf\xEF\xBF\xBD"}, kNow);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].name, both[1].name);
    EXPECT_NE(both[0].path, both[1].path);
    EXPECT_TRUE(both[0].name_repaired);
    EXPECT_FALSE(both[1].name_repaired);
    EXPECT_EQ(both[1].path, "/pub/caf\xEF\xBF\xBD");
}

TEST(ListLine, PathsAndOrder) {
    auto entries = ftp_list_entries("", {"type=file; x", "type=dir; y"}, kNow);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/x");
    EXPECT_EQ(entries[1].path, "/y");
    EXPECT_EQ(ftp_list_entries("/a", {"type=file; x"}, kNow)[0].path, "/a/x");
}

TEST(ListTime, Formats) {
    EXPECT_TRUE(parse_time("Mar   3 2021", "%b %d %Y"));
    EXPECT_TRUE(parse_time("march 3 2021", "%b %d %Y"));
    EXPECT_FALSE(parse_time("Feb 30 2021", "%b %d %Y"));
    EXPECT_TRUE(parse_time("Feb 29 2024", "%b %d %Y"));
    EXPECT_FALSE(parse_time("Mar 3 2021 x", "%b %d %Y"));
    EXPECT_FALSE(parse_time("13-01-21 10:00AM", "%m-%d-%y %I:%M%p"));
    EXPECT_FALSE(parse_time("01-01-21 13:00AM", "%m-%d-%y %I:%M%p"));
    auto pm = parse_time("01-01-21 12:30PM", "%m-%d-%y %I:%M%p");
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->hour, 12);
    EXPECT_EQ(utc_year(kNow), 2026);
    EXPECT_EQ(utc_year(0), 1970);
    EXPECT_EQ(unix_seconds(CivilTime{2000, 3, 1, 0, 0, 0, 0}), 951868800);
}

}  // namespace
