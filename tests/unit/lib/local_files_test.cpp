/*
 * Checks listing, creating, renaming and deleting on real temporary folders, and the JSON text
 * made from listings. A listing can be had in two ways that must agree: local_list_blocking reads
 * it whole, while local_list_open puts the entries in order and leaves most to be read as the text
 * of listing_reply is pulled in pieces. listing_json_text is held to the text of the listing_json
 * tree. A name that is not UTF-8 is shown repaired, but its path carries a NUL byte that makes
 * later calls refuse it. The last test sends the same operations through the command handler.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/commands/listing_json.hpp"
#include "lib/transfers/transfer_file.hpp"
#include "lib/local/local_files.hpp"
#include "test_support.hpp"

namespace tarrow {
namespace {

using testing::TempDir;

// The stream closes at the end of the statement, so the content and size are on disk when the next
// line runs. An existing file is cut to the new content.
void write_file(const std::string& path, const std::string& content = "") { std::ofstream(path) << content; }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification time alike, on a link itself and not on its target. A failed ASSERT
// leaves just this helper; the calling test goes on.
void set_mtime(const std::string& path, time_t sec, long nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The pointer reaches into the listing and lives no longer than its entries. Names can repeat once
// repaired, in which case the first match is returned.
const ListEntry* entry(const Listing& listing, const std::string& name) {
    for (const auto& e : listing.entries)
        if (e.name == name) return &e;
    return nullptr;
}

// A listing reply's text with the entries after the first written `piece` bytes at a time.
std::string text_in_pieces(StreamedListing listing, std::size_t piece) {
    // The pieces are moved out, which is why the listing comes in by value; the first ones were
    // written when the reply was made.
    std::vector<std::string> pieces = std::move(listing.first);
    if (listing.rest) {
        // next writes into the newest string and tells whether to go on. A fresh string follows
        // each true, so what the final call wrote is kept as well.
        pieces.emplace_back();
        while (listing.rest->next(pieces.back(), piece)) pieces.emplace_back();
    }
    return listing_text(listing.head, pieces);
}

TEST(LocalList, PathsKindsSizesTimesAndOrder) {
    TempDir dir;
    // With "a.txt" below, this shows the order ignores case: by plain bytes "B" (0x42) would come
    // before "a" (0x61).
    write_file(dir.str("B.txt"), "12345");
    write_file(dir.str("a.txt"));
    write_file(dir.str(".hidden"));
    ASSERT_EQ(mkdir(dir.str("zfolder").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.str("zfolder").c_str(), dir.str("link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", dir.str("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", dir.str("broken").c_str()), 0);
    write_file(dir.str("bad-\xff-name"));
    write_file(dir.str("old"));
    // A day before 1970 is expected to come back as no time at all, while the file set to exactly
    // 0 keeps its 0.
    set_mtime(dir.str("old"), -86400, 0);
    write_file(dir.str("epoch"));
    set_mtime(dir.str("epoch"), 0, 0);
    // The nanoseconds are cut and not rounded: 1700000000 s and 987654321 ns give 1700000000987
    // ms.
    set_mtime(dir.str("a.txt"), 1700000000, 987654321);

    // The slash at the end stays in the listing's own path, but the entries' paths must not get a
    // second one, and the parent is still the folder above.
    auto listing = local_list_blocking(dir.str() + "/");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->path, dir.str() + "/");
    EXPECT_EQ(listing->parent, dir.path().parent_path().string());

    std::vector<std::string> names;
    for (const auto& e : listing->entries) names.push_back(e.name);
    // Folders first, then by lower-cased name; links count as files unless they reach a folder.
    std::vector<std::string> want = {"link-to-folder", "zfolder", ".hidden", "a.txt", "B.txt", "bad-\xEF\xBF\xBD-name",
                                     "broken", "epoch", "link-to-file", "old"};
    EXPECT_EQ(names, want);

    EXPECT_EQ(entry(*listing, "a.txt")->path, dir.str("a.txt"));
    EXPECT_EQ(entry(*listing, "a.txt")->modified, 1700000000987LL);
    EXPECT_EQ(entry(*listing, "B.txt")->size, 5u);
    // A link takes the kind of what it reaches, and one that reaches a folder has size 0 like a
    // folder. A broken link stays a link, with the length of its target text as size, here 14.
    EXPECT_EQ(entry(*listing, "link-to-folder")->kind, EntryKind::dir);
    EXPECT_EQ(entry(*listing, "link-to-folder")->size, 0u);
    EXPECT_EQ(entry(*listing, "link-to-file")->kind, EntryKind::file);
    EXPECT_EQ(entry(*listing, "broken")->kind, EntryKind::link);
    EXPECT_EQ(entry(*listing, "broken")->size, std::string("nowhere/at/all").size());
    // Its path is marked, not repaired: the repaired text could be another file's name.
    EXPECT_EQ(entry(*listing, "bad-\xEF\xBF\xBD-name")->path, dir.str() + "/bad-" + std::string("\0ff", 3) + "-name");
    // The path above holds 0xFF as a NUL byte followed by its hex digits "ff". No file system path
    // can contain NUL, so this one cannot name a real file.
    EXPECT_TRUE(entry(*listing, "bad-\xEF\xBF\xBD-name")->name_repaired);
    EXPECT_FALSE(entry(*listing, "a.txt")->name_repaired);
    EXPECT_EQ(entry(*listing, "old")->modified, std::nullopt);
    EXPECT_EQ(entry(*listing, "epoch")->modified, 0);
}

TEST(LocalList, ATimeTooFarAheadForMillisecondsIsAbsent) {
    // tmpfs keeps any 64-bit time; most disk file systems clamp it.
    std::string pattern = "/dev/shm/tarrow-lib-XXXXXX";
    if (!std::filesystem::is_directory("/dev/shm") || !mkdtemp(pattern.data())) GTEST_SKIP() << "no /dev/shm";
    std::string file = pattern + "/far";
    write_file(file);
    // Times are given in signed 64-bit milliseconds, which end near 9.22e18. This many seconds
    // times 1000 is 9.3e18, so the product does not fit.
    set_mtime(file, 9'300'000'000'000'000, 0);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The time is read back because utimensat may succeed while the file system stores a smaller
    // value, and then the test would prove nothing.
    if (st.st_mtim.tv_sec != 9'300'000'000'000'000) {
        std::filesystem::remove_all(pattern);
        GTEST_SKIP() << "the file system clamps times";
    }
    auto listing = local_list_blocking(pattern);
    // The listing is already in memory, so the folder can go before the checks; a failing ASSERT
    // returns early and would leave it behind.
    std::filesystem::remove_all(pattern);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_NE(entry(*listing, "far"), nullptr);
    EXPECT_EQ(entry(*listing, "far")->modified, std::nullopt);
}

TEST(LocalList, RootAndFailures) {
    auto root = local_list_blocking("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->parent, std::nullopt);
    ASSERT_FALSE(root->entries.empty());
    // The root already ends in a slash, so joining must not add another: "/" and "etc" make
    // "/etc", not "//etc".
    EXPECT_EQ(root->entries[0].path, "/" + root->entries[0].name);

    TempDir dir;
    write_file(dir.str("file"));
    struct Case {
        std::string path, error;
    };
    // The string with a NUL needs its length given, as a plain literal would end at "a". Its error
    // has no os error number, unlike the two from the system.
    const Case cases[] = {
        {dir.str("file"), dir.str("file") + ": Not a directory (os error 20)"},
        {dir.str("missing"), dir.str("missing") + ": No such file or directory (os error 2)"},
        {std::string("a\0b", 3), std::string("a\0b", 3) + ": file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        auto got = local_list_blocking(c.path);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error(), c.error);
    }
}

// A local path in an error text shows its first 1,000 characters, then "…", as quoted
// argument values do: a path as long as the argument text must not come back whole.
TEST(LocalPathErrors, ALongPathIsCappedAtAThousandCharacters) {
    const std::string ellipsis = "\u2026";
    const std::string too_long = ": File name too long (os error 36)";
    const std::string e_acute = "\u00e9";
    // 1001 characters of two bytes each make 2002 bytes. The cap keeps 1000 characters, so the
    // expected text is the first 2000 bytes; counting bytes would have kept 500 characters.
    std::string accented;
    for (int i = 0; i < 1001; ++i) accented += e_acute;
    std::string with_nul(2000, 'n');
    // The NUL lies past the part that is shown, so the error has to come from checking the whole
    // path and not its shortened form.
    with_nul[1500] = '\0';
    struct Case {
        const char* name;
        std::string path, error;
    };
    // A path made of one name is refused by Linux above 255 bytes, so even the 1000 characters
    // that are shown whole give os error 36.
    const std::vector<Case> cases = {
        {"ten thousand characters", std::string(10000, 'a'), std::string(1000, 'a') + ellipsis + too_long},
        {"exactly a thousand stays whole", std::string(1000, 'b'), std::string(1000, 'b') + too_long},
        {"characters, not bytes", accented, accented.substr(0, 2000) + ellipsis + too_long},
        {"a NUL byte after the first thousand", with_nul,
         std::string(1000, 'n') + ellipsis + ": file name contained an unexpected NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listed = local_list_blocking(c.path);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), c.error);
    }
    // The same cap in the transfer texts that name a local file.
    std::string long_path(10000, 'u');
    EXPECT_EQ(open_upload_source(long_path).error(), std::string(1000, 'u') + ellipsis + too_long);
    EXPECT_EQ(not_regular_file_error(long_path), std::string(1000, 'u') + ellipsis + ": not a regular file");
}

TEST(LocalParent, ByComponents) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
    };
    // Repeated slashes and "." parts after the first component do not count, so "/a/././b" has the
    // parent "/a". A leading "." does count: the parent of "./a" is ".". A single name has the
    // empty parent "", which differs from the root and the empty path, which have none.
    const Case cases[] = {{"/", std::nullopt},   {"/Users", "/"},        {"/Users/a", "/Users"}, {"/Users/a/", "/Users"},
                          {"/Users//a", "/Users"}, {"a", ""},            {"", std::nullopt},     {"/a/./", "/"},
                          {"a/b/.", "a"},          {"//", std::nullopt}, {"./a", "."},
                          {"a/./b", "a"},          {"/a/././b", "/a"},   {"/./b", "/"},          {"./b", "."}};
    for (const auto& c : cases) EXPECT_EQ(local_parent(c.path), c.parent) << c.path;
}

TEST(MakeDirs, CreatesWhatIsMissingAndNamesTheCallThatFailed) {
    TempDir dir;
    write_file(dir.str("file"));
    ASSERT_EQ(mkdir(dir.str("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.str("real").c_str(), dir.str("link").c_str()), 0);
    struct Case {
        std::string path;
        std::string error;  // "" when it succeeds
    };
    // Cases run in order on one folder: the second repeats the first to show that an existing
    // folder is success. A file at the end of the path gives error 17, a file further up gives
    // error 20, and in both the text quotes the path that was asked for.
    const Case cases[] = {
        {dir.str("a/b/c"), ""},
        {dir.str("a/b/c"), ""},
        {dir.str("a//d/./e/"), ""},
        {dir.str("link/sub"), ""},
        {dir.str("link"), ""},
        {dir.str("file"), dir.str("file") + ": File exists (os error 17)"},
        {dir.str("file/sub"), dir.str("file/sub") + ": Not a directory (os error 20)"},
        {dir.str("file/sub/deeper"), dir.str("file/sub/deeper") + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto got = make_dirs(c.path);
        EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.path;
        if (c.error.empty()) {
            // is_directory follows links, so the case where the path itself is a link to a folder
            // passes too.
            EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
        }
    }
    // "link/sub" was made through the link, so the new folder has to turn up in the link's target.
    EXPECT_TRUE(std::filesystem::is_directory(dir.str("real/sub")));
}

// "caf\xE9" (Latin-1) is listed as "caf\uFFFD", the name of another file beside it. It is
// marked, its path is no other file's, and nothing done with that path reaches either.
TEST(LocalList, ANameThatIsNotUtf8NeverAddressesAnotherFile) {
    TempDir dir;
    // On disk the two names differ, 0xE9 against the three bytes of U+FFFD, but once repaired they
    // read the same.
    write_file(dir.str("caf\xE9"), "latin");
    write_file(dir.str("caf\xEF\xBF\xBD"), "real");
    auto listing = local_list_blocking(dir.str());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->entries.size(), 2u);
    const ListEntry* repaired = nullptr;
    const ListEntry* real = nullptr;
    for (const ListEntry& e : listing->entries) {
        EXPECT_EQ(e.name, "caf\xEF\xBF\xBD");
        (e.name_repaired ? repaired : real) = &e;
    }
    // With two entries counted above, both pointers being set means one entry is marked and the
    // other is not.
    ASSERT_TRUE(repaired && real) << "one of each";
    EXPECT_EQ(real->path, dir.str("caf\xEF\xBF\xBD"));
    EXPECT_NE(repaired->path, real->path);
    // "latin" has five bytes and "real" four, so a size of 5 shows that the entry was not read
    // through its repaired name.
    EXPECT_EQ(repaired->size, 5u) << "read by its own bytes";

    // The reply marks it, and only it.
    const std::string text = listing_json_text(*listing);
    EXPECT_EQ(text, json_text(listing_json(*listing)));
    // The mark is the last key of its entry, right after the time.
    EXPECT_NE(text.find("\"modified\":" + std::to_string(*repaired->modified) + ",\"nameRepaired\":true}"), std::string::npos);
    // The same position from the front and from the back means the key occurs once, so the other
    // entry goes unmarked.
    EXPECT_EQ(text.find("nameRepaired"), text.rfind("nameRepaired"));

    // Deleting, renaming and listing are all refused because of the NUL in the path, and both
    // files must still hold their own content afterwards.
    EXPECT_EQ(local_delete_blocking(repaired->path).error(), repaired->path + ": " + kNulInPath);
    EXPECT_EQ(local_rename_blocking(repaired->path, dir.str("moved")).error(), repaired->path + ": " + kNulInPath);
    EXPECT_FALSE(local_list_blocking(repaired->path));
    EXPECT_EQ(read_text(dir.str("caf\xE9")), "latin");
    EXPECT_EQ(read_text(dir.str("caf\xEF\xBF\xBD")), "real");

    // The path of the real U+FFFD file works as usual and must leave the lookalike beside it
    // alone.
    ASSERT_TRUE(local_delete_blocking(real->path));
    EXPECT_EQ(read_text(dir.str("caf\xE9")), "latin");
    EXPECT_FALSE(std::filesystem::exists(dir.str("caf\xEF\xBF\xBD")));

    // A folder delete goes by the names' own bytes.
    ASSERT_EQ(mkdir(dir.str("sub\xFF").c_str(), 0755), 0);
    write_file(dir.str("sub\xFF/x\xE9"), "x");
    write_file(dir.str("sub\xFF/x\xEF\xBF\xBD"), "y");
    // Both children repair to the same name. Deleting by repaired names would miss the file ending
    // in 0xE9, and the folder could not be removed while it is there.
    ASSERT_TRUE(local_delete_blocking(dir.str("sub\xFF")));
    EXPECT_FALSE(std::filesystem::exists(dir.str("sub\xFF")));
}

TEST(LocalChanges, MkdirDeleteRenameAndTheirErrors) {
    TempDir dir;
    EXPECT_TRUE(local_mkdir_blocking(dir.str("new")));
    EXPECT_EQ(local_mkdir_blocking(dir.str("new")).error(), dir.str("new") + ": File exists (os error 17)");
    // One level is made at a time: unlike make_dirs, a missing parent is an error here.
    EXPECT_EQ(local_mkdir_blocking(dir.str("no/such")).error(),
              dir.str("no/such") + ": No such file or directory (os error 2)");
    EXPECT_EQ(local_mkdir_blocking(std::string("x\0y", 3)).error(),
              std::string("x\0y", 3) + ": file name contained an unexpected NUL byte");

    // A tree with a link to a folder outside it: the link goes, the outside stays.
    ASSERT_EQ(mkdir(dir.str("outside").c_str(), 0755), 0);
    write_file(dir.str("outside/keep"));
    ASSERT_EQ(mkdir(dir.str("new/sub").c_str(), 0755), 0);
    write_file(dir.str("new/sub/f"), "x");
    ASSERT_EQ(symlink(dir.str("outside").c_str(), dir.str("new/sub/out").c_str()), 0);
    EXPECT_TRUE(local_delete_blocking(dir.str("new")));
    EXPECT_FALSE(std::filesystem::exists(dir.str("new")));
    EXPECT_TRUE(std::filesystem::exists(dir.str("outside/keep")));

    // Deleting a link to a folder removes the link only.
    ASSERT_EQ(symlink(dir.str("outside").c_str(), dir.str("ln").c_str()), 0);
    EXPECT_TRUE(local_delete_blocking(dir.str("ln")));
    EXPECT_TRUE(std::filesystem::exists(dir.str("outside/keep")));
    // Deleting something that is not there is reported and not passed over, which also proves that
    // the call before removed the link.
    EXPECT_EQ(local_delete_blocking(dir.str("ln")).error(), dir.str("ln") + ": No such file or directory (os error 2)");

    write_file(dir.str("a"), "A");
    write_file(dir.str("b"), "B");
    EXPECT_TRUE(local_rename_blocking(dir.str("a"), dir.str("c")));
    EXPECT_EQ(read_text(dir.str("c")), "A");
    EXPECT_EQ(local_rename_blocking(dir.str("a"), dir.str("d")).error(),
              dir.str("a") + ": No such file or directory (os error 2)");
    // The error quotes the destination because the NUL is there; when the source is missing, as
    // above, the source is quoted.
    EXPECT_EQ(local_rename_blocking(dir.str("b"), std::string("c\0", 2)).error(),
              std::string("c\0", 2) + ": file name contained an unexpected NUL byte");
}

TEST(ListingJson, CompactKeysInOrderAndEscapes) {
    // Two listings without entries: the array is still written, and a missing parent becomes null
    // and does not drop the key.
    Listing empty{"/e", "/", {}};
    EXPECT_EQ(json_text(listing_json(empty)), R"({"path":"/e","parent":"/","entries":[]})");
    Listing top{"/", std::nullopt, {}};
    EXPECT_EQ(json_text(listing_json(top)), R"({"path":"/","parent":null,"entries":[]})");

    Listing odd{"/d", "/", {}};
    odd.entries.push_back({"q\"b\\s\n\t\x01\x7f\xC3\xA9", "/d/x", EntryKind::link, 18446744073709551615ull, -5});
    odd.entries.push_back({"f", "/d/f", EntryKind::dir, 0, std::nullopt});
    EXPECT_EQ(json_text(listing_json(odd)),
              "{\"path\":\"/d\",\"parent\":\"/\",\"entries\":[{\"name\":\"q\\\"b\\\\s\\n\\t\\u0001\x7f\xC3\xA9\",\"path\":\"/d/x\","
              "\"kind\":\"link\",\"size\":18446744073709551615,\"modified\":-5},"
              "{\"name\":\"f\",\"path\":\"/d/f\",\"kind\":\"dir\",\"size\":0,\"modified\":null}]}");
}

// Lines the server's listing held but no entry stands for are counted before the
// entries (a streamed reply's head ends with their bracket), and only when there are any.
TEST(ListingJson, LeftOutLinesCountedBeforeTheEntriesOnlyWhenThereAreAny) {
    struct Case {
        std::size_t left_out;
        const char* text;
    };
    const Case cases[] = {
        {0, R"({"path":"/d","parent":"/","entries":[{"name":"a","path":"/d/a","kind":"file","size":1,"modified":null}]})"},
        {3, R"({"path":"/d","parent":"/","leftOut":3,"entries":[{"name":"a","path":"/d/a","kind":"file","size":1,"modified":null}]})"},
    };
    for (const Case& c : cases) {
        Listing listing{"/d", "/", {{"a", "/d/a", EntryKind::file, 1, std::nullopt}}, c.left_out};
        EXPECT_EQ(json_text(listing_json(listing)), c.text);
        EXPECT_EQ(listing_json_text(listing), c.text);
        // The head is valid JSON by itself with an empty array; the entries' text has to go
        // between its closing brackets when the full reply is put together.
        StreamedListing reply = listing_reply(listing);
        const std::string head = c.left_out ? R"({"path":"/d","parent":"/","leftOut":3,"entries":[]})"
                                            : R"({"path":"/d","parent":"/","entries":[]})";
        EXPECT_EQ(reply.head, head);
    }
}

// The text written straight from the listing is the value tree's text, byte for byte.
TEST(ListingJson, TextWrittenDirectlyEqualsTheTreesText) {
    // Collects the 32 control characters one by one. Number 0 is among them, and a string literal
    // turned into std::string would stop there.
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls += c;
    // The cases lean on the edges: the largest size, the smallest 64-bit time (written as a
    // subtraction because its digits alone overflow), a sequence cut short after 0xC3, an encoded
    // surrogate, and 0xF4 0x90, which starts a value above U+10FFFF.
    std::vector<Listing> cases = {
        {"/e", "/", {}},
        {"/", std::nullopt, {}},
        {"/d\"", "", {{"q\"b\\s\n\t\x01\x7f\xC3\xA9", "/d/x", EntryKind::link, 18446744073709551615ull, -5},
                       {"f", "/d/f", EntryKind::dir, 0, std::nullopt},
                       {controls, "/d/" + controls, EntryKind::file, 7, 0}}},
        // Names that are not UTF-8 get the tree writer's replacement.
        {"/b\xff", "/", {{"a\xC3", "/b/a\xC3", EntryKind::file, 1, 1},
                          {"\xed\xa0\x80x\xf4\x90", "/b/x", EntryKind::file, 1, -9223372036854775807LL - 1}}},
        {"/u", "/", {{"\u202e\u05d0<b>&amp;</b>", "/u/\U0001F600", EntryKind::file, 3, 1700000000000}}},
        {"/l", "/", {{"a", "/l/a", EntryKind::file, 1, 1}}, 2},
    };
    for (const Listing& listing : cases) {
        EXPECT_EQ(listing_json_text(listing), json_text(listing_json(listing))) << listing.path;
        // Streamed, the reply is the same text whatever the size of its pieces.
        for (std::size_t piece : {std::size_t(1), std::size_t(1) << 20}) {
            // A limit of 1 breaks the text up as finely as next allows, and 1 << 20 bytes is far
            // more than these listings need, so both ends of the range are covered.
            EXPECT_EQ(text_in_pieces(listing_reply(listing), piece), listing_json_text(listing))
                << listing.path << " " << piece;
        }
    }
}

// A folder's entries are placed before most are read, and read as the reply is written:
// the reply is the whole listing's, less an entry gone in between; a name that is not
// UTF-8 is read by its own bytes, a link placed by what it points to.
TEST(LocalList, EntriesReadAsTheReplyIsWrittenMakeTheWholeListingLessTheGone) {
    TempDir dir;
    // Each file holds its own name, so the sizes tell which file was read: the bytes of "bad-\xff"
    // make 5.
    for (const char* name : {"c", "b", "A", "e", "d", "bad-\xff"}) write_file(dir.str(name), name);
    ASSERT_EQ(mkdir(dir.str("zdir").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.str("zdir").c_str(), dir.str("alink").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.str("broken").c_str()), 0);

    auto opened = local_list_open(dir.str());
    ASSERT_TRUE(opened) << opened.error();
    std::vector<std::string> names;
    for (const auto& e : opened->listing().entries) names.push_back(e.name);
    // The final order is there before the rest is read. "alink" stands among the folders, so the
    // link's target was already looked up for placing it.
    EXPECT_EQ(names, (std::vector<std::string>{"alink", "zdir", "A", "b", "bad-\xEF\xBF\xBD", "broken", "c", "d", "e"}));
    ASSERT_EQ(unlink(dir.str("d").c_str()), 0);  // not read yet: left out

    // The remaining entries are read inside this call, which is when "d" turns out to be gone and
    // is left out without an error.
    std::string text = reply_text(listing_reply(std::move(*opened)));
    // Listed after the unlink, so both texts describe the folder without "d" and can be compared
    // byte for byte.
    auto whole = local_list_blocking(dir.str());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(text, listing_json_text(*whole));
    EXPECT_EQ(entry(*whole, "d"), nullptr);
    EXPECT_EQ(entry(*whole, "bad-\xEF\xBF\xBD")->size, 5u);
    EXPECT_EQ(entry(*whole, "alink")->kind, EntryKind::dir);
    EXPECT_EQ(entry(*whole, "broken")->kind, EntryKind::link);
}

// The entries past the first are read as their text is written: in small pieces or
// large, the text is the whole listing's; a listing dropped part-way closes the folder.
TEST(LocalList, EntriesReadAsTheTextIsWrittenMakeTheSameTextAndCloseWhenDropped) {
    // 7 and 4000 share no factor, so i * 7 % 4000 gives each number once and no name repeats: 1
    // gives "F7", 2 gives "f14". Capital and small letters alternate and sizes run from 0 to 4, so
    // a misplaced or swapped entry changes the text.
    TempDir dir;
    // More than a reply sent whole holds, so most entries are read after the first are written.
    for (int i = 0; i < 4000; ++i) write_file(dir.str((i % 2 ? "F" : "f") + std::to_string(i * 7 % 4000)), std::string(i % 5, 'x'));
    auto whole = local_list_blocking(dir.str());
    ASSERT_TRUE(whole) << whole.error();
    const std::string expected = listing_json_text(*whole);
    // Guards the premise: a text that fits in a whole reply would leave no entries to stream, and
    // the loop below would prove nothing.
    ASSERT_GT(expected.size(), kWholeReplyBytes);

    for (std::size_t piece : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
        // Opened anew for each piece size, because making the reply takes the listing over and
        // reads it to the end.
        auto opened = local_list_open(dir.str());
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(text_in_pieces(listing_reply(std::move(*opened)), piece), expected) << piece;
    }

    // Each open descriptor is a symbolic link in this folder. The iterator's own descriptor is
    // counted too, but in both counts, so the comparison holds.
    auto count_open_fds = [] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
        return n;
    };
    const int before = count_open_fds();
    {
        auto opened = local_list_open(dir.str());
        ASSERT_TRUE(opened) << opened.error();
        // Reads the first entry alone, so the listing is dropped with nearly 4000 entries still to
        // come.
        EXPECT_TRUE(opened->read(0));  // the folder stays open for the rest
    }
    // The listing ended with the block above. A folder left open would make this count one higher
    // than before.
    EXPECT_EQ(count_open_fds(), before);
}

TEST(LocalCommands, ThroughTheHandlerIncludingAVanishedFolder) {
    testing::FakeShell shell;
    App app(shell);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.str("gone").c_str(), 0755), 0);
    // The extra sessionId must do no harm; the other local_list calls here leave it out.
    auto listed = testing::invoke(app, "local_list", Json{{"path", dir.str("gone")}, {"sessionId", "s1"}}.dump());
    // Two things are checked: that a reply came at all, and that it holds a value and not an
    // error. The next line takes the value out through both.
    ASSERT_TRUE(listed.reply && *listed.reply);
    EXPECT_EQ(json_text(**listed.reply), json_text(listing_json(Listing{dir.str("gone"), dir.str(), {}})));

    // The folder listed a moment ago is removed, so the second call must look at the disk again
    // and report it missing.
    ASSERT_EQ(rmdir(dir.str("gone").c_str()), 0);
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_list", Json{{"path", dir.str("gone")}}.dump())),
              dir.str("gone") + ": No such file or directory (os error 2)");
    // The JSON escape becomes a real NUL byte inside the path and has to arrive uncut for this
    // error to appear.
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_list", R"({"path":"a\u0000b"})")),
              std::string("a\0b", 3) + ": file name contained an unexpected NUL byte");
    // The steps build on each other: "m" is made, renamed to "n" and deleted, with "" standing for
    // no error. The second delete then fails, which shows the first took effect.
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_mkdir", Json{{"path", dir.str("m")}}.dump())), "");
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_rename", Json{{"from", dir.str("m")}, {"to", dir.str("n")}}.dump())), "");
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_delete", Json{{"path", dir.str("n")}}.dump())), "");
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_delete", Json{{"path", dir.str("n")}}.dump())),
              dir.str("n") + ": No such file or directory (os error 2)");
    // The missing argument is named before the file system is touched; otherwise the error would
    // be about the file "x".
    EXPECT_EQ(testing::error_of(testing::invoke(app, "local_rename", R"({"from":"x"})")),
              "command local_rename missing required key to");
}

}  // namespace
}  // namespace tarrow
