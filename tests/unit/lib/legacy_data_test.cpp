/*
 * Sets up an earlier and a current data folder side by side in a throwaway tree and checks what
 * migrate_legacy_data carries across. The fixture makes the earlier folder alone, so a test either
 * creates the current one itself or expects the migration to. Results are judged by what is on
 * disk afterwards: contents, modes, times and whether a path exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/sites/legacy_data.hpp"
#include "session_fakes.hpp"

namespace tarrow::testing {
namespace {

namespace fs = std::filesystem;

class Migration : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/tarrow-legacy-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // The two folders share a parent, because the earlier one is looked for as a sibling of
        // the data folder.
        earlier = root / "share" / "dev.vessa.vessaftp";
        current = root / "share" / "dev.tarrow.tarrowftp";
        fs::create_directories(earlier);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights are added back first, since a folder without them could not be emptied. The
        // error_code forms keep a missing folder from throwing.
        fs::permissions(current, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    // The stream is a temporary, closed at the end of its statement, so the text is written out
    // before a mode without write permission is set.
    static void write(const fs::path& p, const std::string& text, fs::perms mode) {
        std::ofstream(p) << text;
        fs::permissions(p, mode);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void migrate() {
        SessionShell shell;
        shell.data_dir = current;
        migrate_legacy_data(shell);
    }
    fs::path root, earlier, current;
};

TEST_F(Migration, CopiesBothFilesWithTheirModesOnceAndLeavesTheEarlierFolderAlone) {
    write(earlier / "sites.json", "[]", fs::perms::owner_read | fs::perms::owner_write);
    write(earlier / "known_hosts", "host key\n", fs::perms::owner_read | fs::perms::group_read);
    struct stat before {};
    // Taken before the migration, to show that the copy keeps the source's modification time,
    // compared in whole seconds.
    ASSERT_EQ(::stat((earlier / "sites.json").c_str(), &before), 0);
    migrate();
    EXPECT_EQ(read(current / "sites.json"), "[]");
    EXPECT_EQ(read(current / "known_hosts"), "host key\n");
    EXPECT_EQ(fs::status(current / "sites.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(current / "known_hosts").permissions(), fs::perms::owner_read | fs::perms::group_read);
    struct stat copied {};
    ASSERT_EQ(::stat((current / "sites.json").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // A second start copies nothing: the targets exist.
    write(earlier / "sites.json", "[1]", fs::perms::owner_read | fs::perms::owner_write);
    migrate();
    EXPECT_EQ(read(current / "sites.json"), "[]");
    EXPECT_EQ(read(earlier / "sites.json"), "[1]");
    EXPECT_EQ(read(earlier / "known_hosts"), "host key\n");
}

TEST_F(Migration, CopiesOnlyWhatIsMissing) {
    fs::create_directories(current);
    write(current / "sites.json", "[\"mine\"]", fs::perms::owner_all);
    write(earlier / "sites.json", "[\"old\"]", fs::perms::owner_all);
    write(earlier / "known_hosts", "k", fs::perms::owner_all);
    // Each file is decided by itself: the existing sites.json is kept while known_hosts next to it
    // is filled in.
    migrate();
    EXPECT_EQ(read(current / "sites.json"), "[\"mine\"]");
    EXPECT_EQ(read(current / "known_hosts"), "k");
}

TEST_F(Migration, SkipsSourcesThatAreNotRegularFilesAndTargetsThatExistAsAnything) {
    // Neither source leads to a regular file: one is a folder, the other a link whose target does
    // not exist.
    fs::create_directories(earlier / "sites.json");
    fs::create_symlink(earlier / "nowhere", earlier / "known_hosts");
    migrate();
    EXPECT_FALSE(fs::exists(current / "sites.json"));
    // symlink_status looks at the link itself. Plain exists follows links and would say false even
    // if the dangling link had been copied.
    EXPECT_FALSE(fs::exists(fs::symlink_status(current / "known_hosts")));
    EXPECT_TRUE(fs::is_directory(current));  // the folder itself is still made

    // A symbolic link to a regular file is followed.
    fs::remove(earlier / "known_hosts");
    write(root / "real_hosts", "via link", fs::perms::owner_all);
    fs::create_symlink(root / "real_hosts", earlier / "known_hosts");
    migrate();
    EXPECT_EQ(read(current / "known_hosts"), "via link");
    EXPECT_FALSE(fs::is_symlink(current / "known_hosts"));
}

TEST_F(Migration, NoEarlierFolderMeansNothingHappens) {
    fs::remove_all(earlier);
    migrate();
    EXPECT_FALSE(fs::exists(current));
    // An earlier "folder" that is a file is no folder either.
    write(earlier, "x", fs::perms::owner_all);
    migrate();
    EXPECT_FALSE(fs::exists(current));
}

TEST_F(Migration, ErrorsAreSwallowed) {
    write(earlier / "sites.json", "[]", fs::perms::owner_all);
    SessionShell no_folder;
    no_folder.data_dir.reset();
    migrate_legacy_data(no_folder);  // no data folder: stops quietly

    // Our data folder's place taken by a file: nothing can be made or copied, no failure.
    write(current, "not a folder", fs::perms::owner_all);
    migrate();
    EXPECT_EQ(read(current), "not a folder");
    EXPECT_EQ(read(earlier / "sites.json"), "[]");
    fs::remove(current);
    // The failed run left nothing that blocks a later one, so the copy happens once the way is
    // free.
    migrate();
    EXPECT_EQ(read(current / "sites.json"), "[]");
}

TEST_F(Migration, ATrailingSlashOnTheDataFolderNamesTheSameSibling) {
    write(earlier / "known_hosts", "k", fs::perms::owner_all);
    SessionShell shell;
    // In std::filesystem the parent of "x/y/" is "x/y", so taking the parent of this path as it
    // stands would look for the earlier folder inside the current one.
    shell.data_dir = current.string() + "/";
    migrate_legacy_data(shell);
    EXPECT_EQ(read(current / "known_hosts"), "k");
}

}  // namespace
}  // namespace tarrow::testing
