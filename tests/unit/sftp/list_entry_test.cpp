// What one SFTP folder read becomes: the names a hostile server could use to point
// outside the listed folder are dropped, everything else becomes an entry.
#include <gtest/gtest.h>

#include <string>

#include "sftp/sftp_list_entry.hpp"

namespace tarrow {
namespace {

LIBSSH2_SFTP_ATTRIBUTES file_attrs() {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS | LIBSSH2_SFTP_ATTR_SIZE | LIBSSH2_SFTP_ATTR_ACMODTIME;
    attrs.permissions = 0100644;
    attrs.filesize = 12;
    attrs.mtime = 1700000000;
    return attrs;
}

TEST(SftpListEntry, DropsNamesThatAreNotOneEntryOfTheFolder) {
    for (std::string raw : {std::string("."), std::string(".."), std::string("../../.bashrc"), std::string("a/b"),
                            std::string("/etc/passwd"), std::string("ok\0../x", 7), std::string("")}) {
        EXPECT_FALSE(sftp_list_entry("/home/u", raw, file_attrs())) << raw;
    }
}

TEST(SftpListEntry, KeepsPlainNamesWithTheirPathKindSizeAndTime) {
    struct Case {
        std::string folder, raw;
        unsigned long permissions;
        std::string name, path;
        EntryKind kind;
        std::uint64_t size;
        bool repaired = false;
    };
    const Case cases[] = {
        {"/home/u", "notes.txt", 0100644, "notes.txt", "/home/u/notes.txt", EntryKind::file, 12},
        {"/", "etc", 0040755, "etc", "/etc", EntryKind::dir, 0},
        {"/home/u", "..\\x", 0100644, "..\\x", "/home/u/..\\x", EntryKind::file, 12},
        {"/home/u", "ln", 0120777, "ln", "/home/u/ln", EntryKind::link, 12},
        // Not UTF-8: the name repaired, the path marked (never the repaired text, which
        // could be another entry's), in a folder that is not UTF-8 too.
        {"/home/u", "bad\xff", 0100644, "bad\xEF\xBF\xBD", std::string("/home/u/bad\0ff", 14), EntryKind::file, 12, true},
        {"/home/u", "bad\xEF\xBF\xBD", 0100644, "bad\xEF\xBF\xBD", "/home/u/bad\xEF\xBF\xBD", EntryKind::file, 12, false},
        {"/caf\xE9", "x", 0040755, "x", std::string("/caf\0e9/x", 9), EntryKind::dir, 0, true},
    };
    for (const Case& c : cases) {
        LIBSSH2_SFTP_ATTRIBUTES attrs = file_attrs();
        attrs.permissions = c.permissions;
        auto entry = sftp_list_entry(c.folder, c.raw, attrs);
        ASSERT_TRUE(entry) << c.raw;
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->path, c.path);
        EXPECT_EQ(entry->kind, c.kind);
        EXPECT_EQ(entry->size, c.size);
        EXPECT_EQ(entry->modified, 1700000000000);
        EXPECT_EQ(entry->name_repaired, c.repaired) << c.raw;
    }
}

}  // namespace
}  // namespace tarrow
