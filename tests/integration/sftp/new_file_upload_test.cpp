// Small new files go straight to their name with an exclusive create; whatever the
// create is refused for (a file, a folder or a link there, no permission) takes the
// replacing upload's way. Checked on a server that refuses every renaming: there a
// file that went by a temporary name cannot arrive without being sent again, so
// which way a file took shows in the result. Within a transfer job, a folder's names
// are read once and answer for the files uploaded there, never for a name's absence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>

#include "sftp/connect_sftp.hpp"
#include "sftp/known_hosts.hpp"
#include "sftp/sftp_remote.hpp"
#include "sshd_env.hpp"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

void own_by(const SshEnv& env, const fs::path& path) {
    if (passwd* pw = ::getpwnam(env.user.c_str())) (void)::lchown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An upload's source over a string, counting its reads and rewinds.
struct Source {
    std::string bytes;
    std::size_t pos = 0;
    int rewinds = 0;
    Reader reader() {
        return [this](std::span<char> buf) -> Result<std::size_t> {
            std::size_t n = std::min(buf.size(), bytes.size() - pos);
            std::copy_n(bytes.data() + pos, n, buf.data());
            pos += n;
            return n;
        };
    }
    Rewind rewind() {
        return [this]() -> Status {
            ++rewinds;
            pos = 0;
            return {};
        };
    }
};

class NewFileUpload : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = ssh_env();
        if (!found) GTEST_SKIP() << "no sshd fixture (TARROW_SSH_PORT unset)";
        env_ = *found;
        main_ = connect(env_.port);
        const char* drop = std::getenv("TARROW_SSH_DROP_PORT");
        if (!drop || !*drop) GTEST_SKIP() << "no SFTP drop server (TARROW_SSH_DROP_PORT unset)";
        drop_ = connect(static_cast<std::uint16_t>(std::stoi(drop)));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = user_folder(env_, info->name());
    }
    void TearDown() override {
        if (!dir_.empty()) {
            ::chmod(dir_.c_str(), 0755);
            fs::remove_all(dir_);
        }
    }

    std::unique_ptr<Remote> connect(std::uint16_t port) {
        ConnectPaths paths;
        paths.known_hosts_path = scratch_.path() / ("known_hosts_" + std::to_string(port));
        write_text(paths.known_hosts_path,
                   known_host_name(env_.host, port) + " " + host_public_key(env_, "ed25519") + "\n");
        ConnParams params = sftp_params(env_, port);
        params.key_path = (env_.key_dir / "id_ed25519").string();
        auto remote = connect_sftp(params, paths);
        EXPECT_TRUE(remote) << remote.error();
        return remote ? std::move(*remote) : nullptr;
    }

    Status send(Remote& remote, Source& source, const fs::path& path, const Progress& progress = {}) {
        Progress counting = progress ? progress : [](std::uint64_t) { return true; };
        return remote.upload(source.reader(), path.string(), counting, source.rewind());
    }

    SshEnv env_;
    ScratchDir scratch_;
    std::unique_ptr<Remote> main_, drop_;
    fs::path dir_;
};

// What is at the target before the upload, on the server that refuses renaming: only
// a new name is written straight (once, no temporary file); everything else is refused
// to the exclusive create, and the replacing upload then keeps what is there. A link
// that leads nowhere stays a link: the file it names is made, by the replacing upload
// (sent a second time under that name, since renaming is refused).
TEST_F(NewFileUpload, OnlyAFreeNameIsWrittenStraight) {
    ASSERT_TRUE(drop_);
    enum class There { nothing, file, folder, link_to_file, dangling_link };
    struct Case {
        const char* name;
        There there;
        const char* error_start;  // empty: the upload succeeds
        int rewinds;
    };
    const char* kept = ": not uploaded, and the file there was left as it is; the server refused to replace it: ";
    const Case cases[] = {
        {"new", There::nothing, "", 0},
        {"file", There::file, kept, 0},
        {"folder", There::folder, ": is a folder; nothing was uploaded", 0},
        {"link", There::link_to_file, kept, 0},
        {"dangling", There::dangling_link, "", 1},
    };
    write_text(dir_ / "other", "other's bytes");
    own_by(env_, dir_ / "other");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / c.name;
        switch (c.there) {
            case There::nothing:
                break;
            case There::file:
                write_text(target, "the user's file");
                break;
            case There::folder:
                fs::create_directory(target);
                break;
            case There::link_to_file:
                fs::create_symlink("other", target);
                break;
            case There::dangling_link:
                fs::create_symlink("nowhere", target);
                break;
        }
        if (c.there != There::nothing) own_by(env_, target);
        Source source{"new bytes"};
        Status sent = send(*drop_, source, target);
        EXPECT_EQ(source.rewinds, c.rewinds);
        if (*c.error_start == '\0') {
            ASSERT_TRUE(sent) << sent.error();
            EXPECT_EQ(read_text(target), "new bytes");
            struct stat st{};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
        } else {
            ASSERT_FALSE(sent);
            // The file of the link's destination is named, where the link was followed.
            EXPECT_TRUE(sent.error().starts_with(target.string() + c.error_start) ||
                        sent.error().starts_with((dir_ / "other").string() + c.error_start))
                << sent.error();
        }
    }
    // Nothing that was there changed, and no temporary file is left.
    EXPECT_EQ(read_text(dir_ / "file"), "the user's file");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / "folder")));
    EXPECT_EQ(fs::read_symlink(dir_ / "link"), "other");
    EXPECT_EQ(read_text(dir_ / "other"), "other's bytes");
    EXPECT_EQ(fs::read_symlink(dir_ / "dangling"), "nowhere");
    EXPECT_EQ(read_text(dir_ / "nowhere"), "new bytes");
    EXPECT_EQ(names_in(dir_),
              (std::vector<std::string>{"dangling", "file", "folder", "link", "new", "nowhere", "other"}));
}

// Past the size that goes straight, a new file still goes by a temporary name: on the
// server that refuses renaming it is sent a second time under its own name.
TEST_F(NewFileUpload, ALargerNewFileKeepsTheTemporaryName) {
    ASSERT_TRUE(drop_);
    Source at_limit{std::string(kStraightToNameLimit, 'a')};
    ASSERT_TRUE(send(*drop_, at_limit, dir_ / "at-limit"));
    EXPECT_EQ(at_limit.rewinds, 0);
    Source past{std::string(kStraightToNameLimit + 1, 'b')};
    std::uint64_t counted = 0;
    ASSERT_TRUE(send(*drop_, past, dir_ / "past", [&](std::uint64_t n) {
        counted += n;
        return true;
    }));
    EXPECT_EQ(past.rewinds, 1);
    EXPECT_EQ(read_text(dir_ / "at-limit"), at_limit.bytes);
    EXPECT_EQ(read_text(dir_ / "past"), past.bytes);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"at-limit", "past"}));
}

// A folder sent again within one job, where the listing answers for its names: files
// keep their modes, a link's file is replaced through the link, a folder is refused,
// new names are made. A file someone else makes after the listing is not written over
// blindly: the exclusive create (small) or a look at the name (large) finds it, and it
// is replaced whole keeping its mode. On the server with the replacing rename and on
// the one without it (where the original steps aside).
TEST_F(NewFileUpload, AFolderListedOncePerJobDecidesNoAbsence) {
    const char* noposix = std::getenv("TARROW_SSH_NOPOSIX_PORT");
    std::vector<std::pair<const char*, std::uint16_t>> servers{{"posix-rename", env_.port}};
    if (noposix && *noposix) servers.emplace_back("no posix-rename", static_cast<std::uint16_t>(std::stoi(noposix)));
    enum class There { nothing, file, link_to_file, folder, made_after_listing };
    struct Case {
        const char* name;
        There there;
        unsigned mode;  // of the file there, or of what the link leads to
        std::size_t size;
    };
    const std::size_t large = kStraightToNameLimit + 1;
    // In upload order: the listing is read at the second upload ("kept-0640").
    const Case cases[] = {
        {"new-1", There::nothing, 0644, 10},
        {"kept-0640", There::file, 0640, 10},
        {"link", There::link_to_file, 0604, 10},
        {"folder", There::folder, 0, 10},
        {"late-small", There::made_after_listing, 0600, 10},
        {"new-2", There::nothing, 0644, 10},
        {"kept-0666", There::file, 0666, 10},
        {"late-large", There::made_after_listing, 0600, large},
        {"new-large", There::nothing, 0644, large},
        {"kept-large", There::file, 0606, large},
    };
    for (const auto& [server, port] : servers) {
        SCOPED_TRACE(server);
        std::unique_ptr<Remote> remote = connect(port);
        ASSERT_TRUE(remote);
        const fs::path dir = dir_ / (std::string("job-") + std::to_string(port));
        fs::create_directory(dir);
        own_by(env_, dir);
        auto plant = [&](const fs::path& path, unsigned mode) {
            write_text(path, "theirs");
            own_by(env_, path);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
        std::map<std::string, ino_t> inodes;
        for (const Case& c : cases) {
            const fs::path target = dir / c.name;
            switch (c.there) {
                case There::file:
                    plant(target, c.mode);
                    break;
                case There::link_to_file:
                    plant(dir / "linked", c.mode);
                    fs::create_symlink("linked", target);
                    own_by(env_, target);
                    break;
                case There::folder:
                    fs::create_directory(target);
                    own_by(env_, target);
                    break;
                case There::nothing:
                case There::made_after_listing:
                    break;
            }
        }
        remote->forget_folder_contents();  // a job begins
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const fs::path target = dir / c.name;
            if (c.there == There::made_after_listing) {
                plant(target, c.mode);
                struct stat st{};
                ASSERT_EQ(::stat(target.c_str(), &st), 0);
                inodes[c.name] = st.st_ino;
            }
            Source source{std::string(c.size, static_cast<char>('a' + i))};
            Status sent = send(*remote, source, target);
            const fs::path file = c.there == There::link_to_file ? dir / "linked" : target;
            if (c.there == There::folder) {
                ASSERT_FALSE(sent);
                EXPECT_EQ(sent.error(), target.string() + ": is a folder; nothing was uploaded");
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
                continue;
            }
            ASSERT_TRUE(sent) << sent.error();
            EXPECT_EQ(read_text(file), source.bytes);
            struct stat st{};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            // Replaced whole by a file of its own, not written into.
            if (auto was = inodes.find(c.name); was != inodes.end()) {
                EXPECT_NE(st.st_ino, was->second);
            }
        }
        EXPECT_EQ(fs::read_symlink(dir / "link"), "linked");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder", "kept-0640", "kept-0666", "kept-large",
                                                            "late-large", "late-small", "link", "linked", "new-1",
                                                            "new-2", "new-large"}))
            << "no temporary or aside file is left";
    }
}

// A folder the user may not write to: the create's refusal takes the replacing way,
// which fails with the server's own reason, as before.
TEST_F(NewFileUpload, APermissionRefusalGivesTheServersReason) {
    ASSERT_TRUE(main_);
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    Source source{"x"};
    Status sent = send(*main_, source, dir_ / "f");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), (dir_ / "f").string() + ": [SFTP(3)] permission denied");
    EXPECT_TRUE(fs::is_empty(dir_));
    // The session goes on.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    Source again{"x"};
    ASSERT_TRUE(send(*main_, again, dir_ / "f"));
    EXPECT_EQ(read_text(dir_ / "f"), "x");
}

// A replaced file keeps its mode, whether the server creates the new file with the
// mode asked or takes bits away (its umask): each mode twice in one folder, so that the
// second goes by what the first showed.
TEST_F(NewFileUpload, AReplacedFileKeepsItsMode) {
    ASSERT_TRUE(main_);
    for (unsigned mode : {0640u, 0666u, 0604u, 0755u, 0400u}) {
        for (int copy = 0; copy < 2; ++copy) {
            const fs::path target = dir_ / (std::to_string(mode) + "-" + std::to_string(copy));
            SCOPED_TRACE(target.filename().string());
            write_text(target, "old");
            own_by(env_, target);
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            Source source{"new"};
            ASSERT_TRUE(send(*main_, source, target));
            EXPECT_EQ(read_text(target), "new");
            struct stat st{};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
        }
    }
    EXPECT_EQ(names_in(dir_).size(), 10u) << "no temporary file is left";
}

// A small new file cancelled on its way, or whose source fails, is not left behind.
TEST_F(NewFileUpload, ACancelledOrFailedNewFileGoes) {
    ASSERT_TRUE(main_);
    Source source{std::string(3 * kChunkSize, 'c')};
    int calls = 0;
    Status cancelled = send(*main_, source, dir_ / "cancelled", [&](std::uint64_t) { return ++calls < 2; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kCancelled);
    EXPECT_TRUE(fs::is_empty(dir_));

    int reads = 0;
    Status failed = main_->upload(
        [&](std::span<char> buf) -> Result<std::size_t> {
            if (++reads > 1) return fail("read error on source");
            std::fill(buf.begin(), buf.end(), 'z');
            return buf.size();
        },
        (dir_ / "failed").string(), [](std::uint64_t) { return true; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "read error on source");
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace tarrow::test
