/*
 * Pins down the order in which a listing is sorted and the parent path derived from a path.
 * Entries are built by a small helper, sorted in place and compared by name, with sizes serving
 * only to tell apart entries whose keys are equal. Single pairs also go straight to the
 * comparison, and names to the lower-casing it is tested with.
 */
#include <gtest/gtest.h>

#include "remote/listing_order.hpp"
#include "remote/parent_dir.hpp"

using namespace tarrow;

namespace {
ListEntry entry(std::string name, EntryKind kind = EntryKind::file, std::uint64_t size = 0) {
    return ListEntry{name, "/" + name, kind, size, std::nullopt};
}
std::vector<std::string> names(const std::vector<ListEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}
}  // namespace

// Lower-casing comes before the byte comparison, which puts "_notes" ahead of "A.txt": the
// underscore is 0x5F, above "A" (0x41) but below "a" (0x61).
TEST(EntryOrder, FoldersFirstThenLowerCasedBytes) {
    std::vector<ListEntry> entries = {
        entry("src", EntryKind::dir), entry("Docs", EntryKind::dir), entry("b.txt"),
        entry("A.txt", EntryKind::file, 1),   entry("a.txt", EntryKind::file, 2),
        entry("_notes"),  entry("Zeta"),  entry("link", EntryKind::link)};
    sort_entries(entries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Docs", "src", "_notes", "A.txt", "a.txt",
                                                        "b.txt", "link", "Zeta"}));
    EXPECT_EQ(entries[3].size, 1u);  // equal keys keep their source order
}

TEST(EntryOrder, StableForEqualKeysInBothSourceOrders) {
    std::vector<ListEntry> entries = {entry("a.txt", EntryKind::file, 1), entry("A.txt", EntryKind::file, 2)};
    sort_entries(entries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"a.txt", "A.txt"}));
    // Equal keys must compare false both ways, as a sort needs a strict ordering.
    EXPECT_FALSE(entry_order(entries[0], entries[1]));
    EXPECT_FALSE(entry_order(entries[1], entries[0]));
}

TEST(EntryOrder, LinkToFolderSortsAmongFiles) {
    std::vector<ListEntry> entries = {entry("zz"), entry("aa", EntryKind::link), entry("mm", EntryKind::dir)};
    sort_entries(entries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"mm", "aa", "zz"}));
}

TEST(EntryOrder, FullUnicodeLowerCasing) {
    EXPECT_EQ(lower_name("STRASSE"), "strasse");
    EXPECT_EQ(lower_name("Straße"), "straße");
    // The last sigma of a word has its own lower-case form, so the result depends on position.
    EXPECT_EQ(lower_name("ΣΑΣ"), "σας");
    EXPECT_EQ(lower_name("\u0130"), "i\u0307");  // capital I with dot above
    // Digits compare as bytes, not as numbers: "1" comes before "2", so file10 precedes file2.
    EXPECT_TRUE(entry_order(entry("file10"), entry("file2")));
    EXPECT_TRUE(entry_order(entry("9lives"), entry("alpha")));
    EXPECT_TRUE(entry_order(entry("zebra"), entry("Éclair")));  // non-ASCII after ASCII
    EXPECT_TRUE(entry_order(entry("ab"), entry("abc")));        // shorter first on a prefix
}

TEST(EntryOrder, EmptyAndSingleListings) {
    std::vector<ListEntry> none;
    sort_entries(none);
    EXPECT_TRUE(none.empty());
    std::vector<ListEntry> one = {entry("x")};
    sort_entries(one);
    EXPECT_EQ(names(one), (std::vector<std::string>{"x"}));
}

// A null parent means there is none. Trailing slashes are ignored before the last name is cut off,
// so "/a/b/" gives "/a", but only one separator goes with the name: "/a//b" gives "/a/".
TEST(ParentDir, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", nullptr}, {"", nullptr}, {"///", nullptr}, {"/a", "/"},    {"/a/", "/"},    {"/a/b", "/a"},
        {"/a/b/", "/a"}, {"a", nullptr}, {"a/b", "a"},   {"//a", "/"}, {"/a//b", "/a/"},
    };
    for (auto [path, parent] : cases) {
        auto got = parent_dir(path);
        if (parent)
            EXPECT_EQ(got, std::optional<std::string>(parent)) << path;
        else
            EXPECT_EQ(got, std::nullopt) << path;
    }
}
