// Walks over the user's own disk: deletes that stay on their file system, trees deeper
// than the open-file limit, renames that never replace, and errors that name the path.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/local/local_files.hpp"
#include "lib/transfers/transfer_file.hpp"
#include "lib/transfers/transfer_walk.hpp"
#include "remote/unique_fd.hpp"
#include "test_support.hpp"
#include "whole_file.hpp"

namespace tarrow {
namespace {

using testing::TempDir;

void write_file(const std::string& path, const std::string& content = "") { std::ofstream(path) << content; }

bool exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// A mount made for one test, undone when it ends.
class Mount {
public:
    Mount(const char* source, const std::string& target, const char* type, unsigned long flags)
        : target_(target), made_(::mount(source, target.c_str(), type, flags, nullptr) == 0), err_(errno) {}
    ~Mount() {
        if (made_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    bool made() const { return made_; }
    std::string why() const { return std::strerror(err_); }

private:
    std::string target_;
    bool made_;
    int err_;
};

TEST(LocalDelete, AFolderOnAnotherFileSystemIsLeftWithAllItHolds) {
    TempDir dir;
    const std::string top = dir.str("top");
    ASSERT_TRUE(std::filesystem::create_directories(top + "/keep/usb"));
    ASSERT_TRUE(std::filesystem::create_directories(top + "/plain/inner"));
    write_file(top + "/plain/inner/f", "x");
    write_file(top + "/keep/beside", "y");
    Mount usb("tarrow-test", top + "/keep/usb", "tmpfs", 0);
    if (!usb.made()) GTEST_SKIP() << "cannot mount a tmpfs here (" << usb.why() << "); run as root to test this";
    ASSERT_TRUE(std::filesystem::create_directories(top + "/keep/usb/photos"));
    write_file(top + "/keep/usb/photos/a.jpg", "the user's own bytes");

    EXPECT_EQ(local_delete_blocking(top).error(),
              top + "/keep/usb is on another file system; it and what it holds were left");
    // Nothing on the other device is touched; everything else is gone but the folders
    // that lead to it.
    EXPECT_EQ(test::whole_file(top + "/keep/usb/photos/a.jpg"), "the user's own bytes");
    EXPECT_FALSE(exists(top + "/plain"));
    EXPECT_FALSE(exists(top + "/keep/beside"));
    EXPECT_TRUE(exists(top + "/keep"));
}

TEST(LocalDelete, AFailurePartWayNamesTheEntryWhereItStopped) {
    TempDir dir;
    const std::string top = dir.str("top");
    ASSERT_TRUE(std::filesystem::create_directories(top + "/stuck"));
    write_file(top + "/stuck/f", "x");
    // A folder whose entries cannot be removed: read-only to the delete. As root, only a
    // read-only mount does that (the same file system, so the delete goes in).
    std::optional<Mount> bind;
    if (geteuid() == 0) {
        bind.emplace((top + "/stuck").c_str(), top + "/stuck", nullptr, MS_BIND);
        if (!bind->made()) GTEST_SKIP() << "cannot bind-mount here (" << bind->why() << ")";
        ASSERT_EQ(::mount(nullptr, (top + "/stuck").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    } else {
        ASSERT_EQ(chmod((top + "/stuck").c_str(), 0555), 0);
    }
    const std::string reason = geteuid() == 0 ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    EXPECT_EQ(local_delete_blocking(top).error(), top + "/stuck/f: " + reason);
    EXPECT_TRUE(exists(top + "/stuck/f"));
    if (geteuid() != 0) chmod((top + "/stuck").c_str(), 0755);
}

// Lowers the open-file limit to what desktops give by default for the test's length.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &old_);
        struct rlimit lowered = old_;
        lowered.rlim_cur = std::min(soft, old_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &old_); }

private:
    struct rlimit old_{};
};

// Builds `depth` nested folders named "d" below `root`, one file "leaf" in the deepest,
// holding two folders open at a time; its path is far longer than a path may be.
void build_deep(const std::string& root, std::size_t depth) {
    UniqueFd current(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(current);
    for (std::size_t i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(current.get(), "d", 0755), 0) << i;
        UniqueFd next(openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(next) << i;
        current = std::move(next);
    }
    UniqueFd leaf(openat(current.get(), "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(leaf);
    ASSERT_EQ(write(leaf.get(), "deep", 4), 4);
}

TEST(LocalWalks, ATreeFarDeeperThanTheOpenFileLimitIsWalkedAndDeleted) {
    constexpr std::size_t kDepth = 100'000;
    // In memory where it can be: on a disk, 100,000 folders made and removed take minutes
    // of journal writes.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/tarrow-deep-XXXXXX"
                                                                      : (std::filesystem::temp_directory_path() / "tarrow-deep-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    struct Removed {
        std::string path;
        ~Removed() { rmdir(path.c_str()); }
    } removed{pattern};
    const std::string top = pattern + "/deep";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    build_deep(top, kDepth);
    FileLimit limit(1024);

    // A folder upload's walk: every folder in order and the one file, paths built from
    // the names.
    std::vector<TreeFolder> folders;
    std::vector<TreeFile> files;
    ASSERT_TRUE(collect_local_tree(top, "/up", folders, files));
    ASSERT_EQ(folders.size(), kDepth);
    EXPECT_EQ(folders.back().depth, kDepth);
    ASSERT_EQ(files.size(), 1u);
    std::string below;
    for (std::size_t i = 0; i < kDepth; ++i) below += "/d";
    EXPECT_EQ(files[0].local_path, top + below + "/leaf");
    EXPECT_EQ(files[0].remote_path, "/up" + below + "/leaf");
    std::size_t paths = 0;
    std::string last;
    for_each_folder_path("/up", folders, [&](const std::string& path) {
        ++paths;
        if (paths == 1) {
            EXPECT_EQ(path, "/up/d");
        }
        last = path;
    });
    EXPECT_EQ(paths, kDepth);
    EXPECT_EQ(last, "/up" + below);

    ASSERT_TRUE(local_delete_blocking(top));
    EXPECT_FALSE(exists(top));
}

TEST(LocalRename, ATakenNameIsRefusedAndBothEntriesStay) {
    TempDir dir;
    write_file(dir.str("draft.txt"), "draft");
    write_file(dir.str("final.txt"), "final");
    ASSERT_EQ(mkdir(dir.str("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.str("empty").c_str(), 0755), 0);
    ASSERT_EQ(symlink("final.txt", dir.str("link").c_str()), 0);
    struct Case {
        std::string from, to;
    };
    // Files, folders (an empty one too, which the system's rename would replace) and links.
    const Case cases[] = {
        {"draft.txt", "final.txt"}, {"draft.txt", "folder"}, {"folder", "empty"},
        {"folder", "final.txt"},    {"link", "draft.txt"},   {"draft.txt", "link"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_rename_blocking(dir.str(c.from), dir.str(c.to)).error(), dir.str(c.to) + " already exists")
            << c.from << " -> " << c.to;
    }
    EXPECT_EQ(test::whole_file(dir.str("draft.txt")), "draft");
    EXPECT_EQ(test::whole_file(dir.str("final.txt")), "final");
    EXPECT_TRUE(std::filesystem::is_directory(dir.str("empty")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.str("link")));

    // A folder into itself names where it was to go.
    EXPECT_EQ(local_rename_blocking(dir.str("folder"), dir.str("folder/inside")).error(),
              dir.str("folder/inside") + ": Invalid argument (os error 22)");
}

TEST(DownloadFile, ATemporaryThatCannotBeRemovedIsNamed) {
    TempDir dir;
    UniqueFd folder(open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto file = DownloadFile::create(folder.get(), "target.txt", dir.str("target.txt"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::span<const char>("abc", 3)));
    // Something that unlinking cannot remove takes the temporary's place.
    std::string temp;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) temp = entry.path().string();
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(unlink(temp.c_str()), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    auto gone = file->discard("Cancelled");
    EXPECT_EQ(gone.error(), "Cancelled; the unfinished file could not be removed and is still at " + temp +
                                " (Is a directory (os error 21))");
    EXPECT_TRUE(file->temporary_kept());
    EXPECT_FALSE(exists(dir.str("target.txt")));
}

}  // namespace
}  // namespace tarrow
