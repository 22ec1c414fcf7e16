// The thirteen operations against a real OpenSSH server. The server runs on this
// machine, so its files are checked directly on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <utility>

#include "sftp/connect_sftp.hpp"
#include "sftp/known_hosts.hpp"
#include "sshd_env.hpp"

namespace tarrow::test {
namespace {

// Gives a path to the server's login user, and a real folder with all that is in it. lchown
// changes a link itself and not what it leads to, and symlink_status keeps a link to a folder from
// being walked as one. A failure returns silently, so it shows only later, as a refusal from the
// server. Changing owners this way needs a privileged test process.
void own_by(const SshEnv& env, const std::filesystem::path& path) {
    passwd* pw = ::getpwnam(env.user.c_str());
    if (!pw) return;
    if (::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
        for (const auto& e : std::filesystem::recursive_directory_iterator(path))
            if (::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
}

// The same size and seed give the same bytes on every run, since the standard fixes mt19937's
// sequence, so a failing transfer can be repeated exactly. Each byte is the low eight bits of one
// generator output.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// Each test gets a connection and a folder of its own. Tests prepare and check files on the local
// disk, and reach the same paths through remote_ for the operation under test.
class SftpOps : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here returns at once and the test body does not run, but TearDown
    // still does.
    void SetUp() override {
        auto found = ssh_env();
        if (!found) GTEST_SKIP() << "no sshd fixture (TARROW_SSH_PORT unset)";
        env_ = *found;
        ConnectPaths paths;
        paths.known_hosts_path = scratch_.path() / "known_hosts";
        // The server's key has to be on file before connect_sftp is called, under the name that
        // belongs to this host and port.
        write_text(paths.known_hosts_path, known_host_name(env_.host, env_.port) + " " +
                                               host_public_key(env_, "ed25519") + "\n");
        ConnParams params = sftp_params(env_);
        params.key_path = (env_.key_dir / "id_ed25519").string();
        auto remote = connect_sftp(params, paths);
        ASSERT_TRUE(remote) << remote.error();
        remote_ = std::move(*remote);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Set last, so an empty dir_ tells TearDown that the setup did not get this far. The
        // test's name goes into the call, so tests don't share a folder.
        dir_ = user_folder(env_, info->name()).string();
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // The result serves both as the server's path and as the local one. It is a plain join, so
    // names with slashes such as "made/g" work too.
    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    // The file is written by the test process and then handed to the login user, so that the
    // server's side meets it as that user's own file.
    void put_file(const std::string& name, const std::string& bytes) {
        write_text(at(name), bytes);
        own_by(env_, at(name));
    }

    // Collects a whole download in memory. If chunks is given, it receives the size from every
    // progress call. On failure the bytes gathered so far are dropped and only the error comes
    // back.
    Result<std::string> fetch(const std::string& path, std::vector<std::uint64_t>* chunks = nullptr) {
        std::string got;
        auto r = remote_->download(
            path,
            [&](std::span<const char> block) -> Status {
                got.append(block.data(), block.size());
                return {};
            },
            [&](std::uint64_t n) {
                if (chunks) chunks->push_back(n);
                return true;
            });
        if (!r) return fail(r.error());
        return got;
    }

    // Uploads a string. The reader fills as much of the buffer as it can and then returns 0, which
    // marks the end: with a 65536-byte buffer, 90000 bytes go as 65536, 24464 and 0. No rewind is
    // passed, so the source can be read only once.
    Status send(const std::string& bytes, const std::string& path,
                std::vector<std::uint64_t>* chunks = nullptr) {
        std::size_t pos = 0;
        return remote_->upload(
            [&](std::span<char> buf) -> Result<std::size_t> {
                std::size_t n = std::min(buf.size(), bytes.size() - pos);
                std::copy_n(bytes.data() + pos, n, buf.data());
                pos += n;
                return n;
            },
            path,
            [&](std::uint64_t n) {
                if (chunks) chunks->push_back(n);
                return true;
            });
    }

    SshEnv env_;
    // Declared before remote_ and so destroyed after it: the folder with the known_hosts file
    // outlives the connection.
    ScratchDir scratch_;
    std::unique_ptr<Remote> remote_;
    std::string dir_;
};

TEST_F(SftpOps, ListingHasTheCommonOrderKindsSizesAndTimes) {
    for (const char* d : {"src", "Docs", "other"}) std::filesystem::create_directories(at(d));
    for (const char* f : {"b.txt", "A.txt", "_notes", "Zeta", "x"}) put_file(f, "12345");
    put_file("a.txt", "1234567");
    // A link to a folder, to show that it is listed as a link and sorted among the files.
    std::filesystem::create_directory_symlink(at("other"), at("link"));
    own_by(env_, dir_);
    // The second element is the modification time; UTIME_OMIT leaves the access time alone. The
    // 1700000000 seconds set here are expected back as 1700000000000 milliseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("b.txt").c_str(), times, 0), 0);
    // A modification time of 0 is expected to come back as no time at all, not as 1970.
    struct timespec epoch[2] = {{0, UTIME_OMIT}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("x").c_str(), epoch, 0), 0);

    auto listing = remote_->list(dir_);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->path, dir_);
    EXPECT_EQ(listing->parent, env_.root.string());
    std::vector<std::string> names;
    for (const auto& e : listing->entries) names.push_back(e.name);
    // Three folders, six files and one link; "." and ".." are not among them.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"Docs", "other", "src", "_notes"}));
    // A.txt and a.txt compare equal and keep the server's order.
    EXPECT_TRUE((names[4] == "A.txt" && names[5] == "a.txt") || (names[4] == "a.txt" && names[5] == "A.txt"));
    // Case is ignored: in byte order "Zeta" would come before "b.txt".
    EXPECT_EQ(std::vector<std::string>(names.begin() + 6, names.end()),
              (std::vector<std::string>{"b.txt", "link", "x", "Zeta"}));

    // Returns a copy of the entry. Call it only with names that are in the listing, since a miss
    // would dereference end().
    auto find = [&](const std::string& name) {
        return *std::find_if(listing->entries.begin(), listing->entries.end(),
                             [&](const ListEntry& e) { return e.name == name; });
    };
    EXPECT_EQ(find("src").kind, EntryKind::dir);
    EXPECT_EQ(find("src").size, 0u);
    EXPECT_EQ(find("link").kind, EntryKind::link);
    EXPECT_EQ(find("a.txt").kind, EntryKind::file);
    EXPECT_EQ(find("a.txt").size, 7u);
    EXPECT_EQ(find("a.txt").path, dir_ + "/a.txt");
    EXPECT_EQ(find("b.txt").modified, std::optional<std::int64_t>(1700000000000));
    EXPECT_EQ(find("x").modified, std::nullopt);
}

TEST_F(SftpOps, ListReportsTheServersPathAndRoot) {
    auto home = remote_->list(".");
    ASSERT_TRUE(home) << home.error();
    EXPECT_EQ(home->path, "/home/" + env_.user);
    auto pwd = remote_->pwd();
    ASSERT_TRUE(pwd) << pwd.error();
    EXPECT_EQ(*pwd, home->path);

    // A path relative to the login folder, which the listing must turn back into the absolute
    // dir_.
    std::string relative = std::filesystem::relative(dir_, home->path).string();
    put_file("f", "x");
    auto rel = remote_->list(relative);
    ASSERT_TRUE(rel) << rel.error();
    EXPECT_EQ(rel->path, dir_);
    ASSERT_EQ(rel->entries.size(), 1u);
    EXPECT_EQ(rel->entries[0].path, dir_ + "/f");

    auto root = remote_->list("/");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->path, "/");
    EXPECT_EQ(root->parent, std::nullopt);
    bool has_home = false;
    for (const auto& e : root->entries) {
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
        // Under the root the join must not double the slash: "/home", not "//home".
        EXPECT_EQ(e.path, "/" + e.name);
        has_home |= e.path == "/home";
    }
    EXPECT_TRUE(has_home);
}

TEST_F(SftpOps, ListFailuresNameThePath) {
    auto missing = remote_->list(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), at("missing") + ": [SFTP(2)] no such file");

    put_file("plain", "x");
    auto file = remote_->list(at("plain"));
    ASSERT_FALSE(file);
    // Only the start is compared, which leaves open which status the server picks for a path that
    // is not a folder.
    EXPECT_TRUE(file.error().starts_with(at("plain") + ": [SFTP(")) << file.error();

    // The length is given because a string built from the bare literal would end at the zero byte.
    // The expected error carries a Session code, not an SFTP status.
    auto nul = remote_->list(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), std::string("a\0b", 3) + ": [Session(-34)] path provided contains a 0 byte");
}

TEST_F(SftpOps, FolderAndEntryOperations) {
    ASSERT_TRUE(remote_->mkdir(at("made")));
    struct stat st{};
    ASSERT_EQ(::stat(at("made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    auto again = remote_->mkdir(at("made"));
    ASSERT_FALSE(again);
    // Version 3 of the protocol, which OpenSSH speaks, has no status for a name already taken, so
    // only the general failure arrives. Unlike list, mkdir gives its error without the path.
    EXPECT_EQ(again.error(), "[SFTP(4)] failure");
    auto deep = remote_->mkdir(at("no/parent"));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "[SFTP(2)] no such file");

    put_file("f", "hello");
    ASSERT_TRUE(remote_->rename(at("f"), at("made/g")));
    EXPECT_EQ(read_text(at("made/g")), "hello");
    // size has no error to return: a missing file and a path that cannot be sent both give
    // nullopt.
    EXPECT_EQ(remote_->size(at("made/g")), std::optional<std::uint64_t>(5));
    EXPECT_EQ(remote_->size(at("f")), std::nullopt);
    EXPECT_EQ(remote_->size(std::string("a\0b", 3)), std::nullopt);
    auto lost = remote_->rename(at("f"), at("h"));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "[SFTP(2)] no such file");

    // The folder still holds "g", so the first removal must fail; the same call succeeds once the
    // file is deleted.
    auto full = remote_->remove_dir(at("made"));
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().starts_with("[SFTP(")) << full.error();
    ASSERT_TRUE(remote_->delete_file(at("made/g")));
    auto gone = remote_->delete_file(at("made/g"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "[SFTP(2)] no such file");
    ASSERT_TRUE(remote_->remove_dir(at("made")));
    EXPECT_FALSE(std::filesystem::exists(at("made")));
    EXPECT_EQ(remote_->mkdir(std::string("a\0b", 3)).error(),
              "[Session(-34)] path provided contains a 0 byte");
}

TEST_F(SftpOps, ARenameOntoATakenNameIsRefusedAndBothEntriesStay) {
    put_file("draft.txt", "draft");
    put_file("final.txt", "final");
    ASSERT_TRUE(remote_->mkdir(at("folder")));
    ASSERT_TRUE(remote_->mkdir(at("empty")));
    ASSERT_EQ(::symlink("final.txt", at("link").c_str()), 0);
    struct Case {
        const char *from, *to;
    };
    // These cover file onto file, file onto folder, folder onto empty folder, folder onto file,
    // and file onto link. The empty folder matters because a plain POSIX rename would replace it
    // without complaint, and the link because its own name counts as taken.
    for (const Case& c : {Case{"draft.txt", "final.txt"}, Case{"draft.txt", "folder"}, Case{"folder", "empty"},
                          Case{"folder", "final.txt"}, Case{"draft.txt", "link"}}) {
        auto got = remote_->rename(at(c.from), at(c.to));
        ASSERT_FALSE(got) << c.from << " -> " << c.to;
        // The error names the target, not the source.
        EXPECT_EQ(got.error(), at(c.to) + " already exists");
    }
    EXPECT_EQ(read_text(at("draft.txt")), "draft");
    EXPECT_EQ(read_text(at("final.txt")), "final");
    EXPECT_TRUE(std::filesystem::is_directory(at("empty")));
    EXPECT_TRUE(std::filesystem::is_symlink(at("link")));
    // A free name still renames; an upload's replacing rename is not this one.
    ASSERT_TRUE(remote_->rename(at("draft.txt"), at("second.txt")));
    EXPECT_EQ(read_text(at("second.txt")), "draft");
}

TEST_F(SftpOps, TransfersKeepEveryByte) {
    // The sizes include an empty file and both sides of the 65536-byte chunk: exactly one chunk,
    // and one byte more.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{30001}, std::size_t{65536},
                             std::size_t{65537}, std::size_t{90000}, std::size_t{3 * 1048576 + 7}}) {
        SCOPED_TRACE(size);
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        const std::string name = std::to_string(size) + ".bin";

        std::vector<std::uint64_t> up_chunks;
        ASSERT_TRUE(send(bytes, at(name), &up_chunks));
        // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(read_text(at(name)) == bytes);
        // One progress call per reader chunk, each once it is fully written.
        std::vector<std::uint64_t> expected;
        // For 90000 bytes this gives 65536 and 24464; for 3 * 1048576 + 7 it gives 48 full chunks
        // and one of 7; for an empty file, no call at all.
        for (std::size_t left = size; left > 0; left -= std::min<std::size_t>(left, 65536))
            expected.push_back(std::min<std::size_t>(left, 65536));
        EXPECT_EQ(up_chunks, expected);
        struct stat st{};
        ASSERT_EQ(::stat(at(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        std::vector<std::uint64_t> down_chunks;
        auto got = fetch(at(name), &down_chunks);
        ASSERT_TRUE(got) << got.error();
        EXPECT_TRUE(*got == bytes);
        // A download must report the same steps as the upload did.
        EXPECT_EQ(down_chunks, expected);
        EXPECT_EQ(remote_->size(at(name)), std::optional<std::uint64_t>(size));
    }
}

TEST_F(SftpOps, DownloadReadsPastASizeThatTurnsOutWrong) {
    // A file that grows while it is read: everything up to its new end arrives.
    const std::string first = random_bytes(200000, 3), more = random_bytes(70000, 4);
    put_file("growing", first);
    std::string got;
    bool grown = false;
    auto r = remote_->download(
        at("growing"),
        [&](std::span<const char> b) -> Status {
            got.append(b.data(), b.size());
            return {};
        },
        [&](std::uint64_t) {
            // Only the first progress call appends. The stream is a temporary, closed at the end
            // of the statement, so the added bytes are in the file before the download goes on.
            // 270000 bytes must arrive in all.
            if (!std::exchange(grown, true)) std::ofstream(at("growing"), std::ios::binary | std::ios::app) << more;
            return true;
        });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(got == first + more);

    // A kernel file says it is empty and is not.
    auto version = fetch("/proc/version");
    ASSERT_TRUE(version) << version.error();
    EXPECT_FALSE(version->empty());
    EXPECT_EQ(*version, read_text("/proc/version"));
}

TEST_F(SftpOps, UploadReplacesAnExistingFile) {
    // Much longer than its replacement, so writing over it without truncating would leave a tail
    // of x's.
    put_file("f", std::string(200000, 'x'));
    ASSERT_TRUE(send("short", at("f")));
    EXPECT_EQ(read_text(at("f")), "short");
    // Renamed over it: nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(SftpOps, CancelledDownloadStopsAtItsChunkAndTheSessionGoesOn) {
    const std::string bytes = random_bytes(6 * 1048576, 7);
    put_file("big", bytes);
    put_file("small", "abc");
    // The progress call with this number returns false. The file is 96 chunks long, so even 60
    // stops well before its end.
    for (std::size_t stop_at : {1u, 5u, 60u}) {
        SCOPED_TRACE(stop_at);
        std::size_t writes = 0;
        std::size_t written = 0;
        std::size_t calls = 0;
        auto r = remote_->download(
            at("big"),
            [&](std::span<const char> b) -> Status {
                ++writes;
                written += b.size();
                return {};
            },
            [&](std::uint64_t) { return ++calls < stop_at; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Cancelled");
        // The writer, behind the bytes that arrived, got whole chunks of them at most.
        EXPECT_LE(writes, stop_at);
        // The file is an exact multiple of the chunk size, so no short last block can occur and
        // every block written must be whole.
        EXPECT_EQ(written, writes * 65536);
        EXPECT_TRUE(remote_->alive());
        // A fetch right after the cancel shows that replies left from the broken-off download are
        // not taken for this one's. A failed fetch turns into "" and fails the comparison.
        EXPECT_EQ(fetch(at("small")).value_or(""), "abc");
    }
    // The same session serves whole transfers afterwards.
    auto got = fetch(at("big"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(*got == bytes);
}

TEST_F(SftpOps, WriterAndMissingFileFailuresOfDownload) {
    put_file("f", "abc");
    auto r = remote_->download(
        at("f"), [](std::span<const char>) -> Status { return fail("disk full"); },
        [](std::uint64_t) { return true; });
    ASSERT_FALSE(r);
    // The writer's own error comes back unchanged, without the path that a server error gets.
    EXPECT_EQ(r.error(), "disk full");
    auto missing = fetch(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), at("missing") + ": [SFTP(2)] no such file");
}

TEST_F(SftpOps, CancelledUploadRemovesThePartialFile) {
    const std::string bytes = random_bytes(6 * 1048576, 9);
    // Early, middle and late stops: requests are still in flight at each.
    for (int stop_at : {1, 3, 17, 60}) {
        SCOPED_TRACE(stop_at);
        std::size_t pos = 0;
        int calls = 0;
        auto r = remote_->upload(
            [&](std::span<char> buf) -> Result<std::size_t> {
                std::size_t n = std::min(buf.size(), bytes.size() - pos);
                std::copy_n(bytes.data() + pos, n, buf.data());
                pos += n;
                return n;
            },
            at("up"), [&](std::uint64_t) { return ++calls < stop_at; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Cancelled");
        // Once progress has refused, it must not be called again.
        EXPECT_EQ(calls, stop_at);
        // The target did not exist before, so it must not exist now, not even in part.
        EXPECT_FALSE(std::filesystem::exists(at("up")));
        for (const auto& left : std::filesystem::directory_iterator(dir_))
            EXPECT_EQ(left.path().filename(), "after") << "no temporary file is left";
        ASSERT_TRUE(send("after", at("after")));
        EXPECT_EQ(read_text(at("after")), "after");
    }
}

// A failed upload leaves nothing that looks complete: the bytes went to a temporary
// file, which goes.
TEST_F(SftpOps, ReaderFailureLeavesNoPartialFile) {
    int calls = 0;
    auto r = remote_->upload(
        [&](std::span<char> buf) -> Result<std::size_t> {
            // Two full buffers are handed over before the third read fails, so the upload breaks
            // off after it has been given data.
            if (++calls > 2) return fail("read error on source");
            std::fill(buf.begin(), buf.end(), 'z');
            return buf.size();
        },
        at("part"), [](std::uint64_t) { return true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read error on source");
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    // The session goes on.
    auto missing_dir = send("x", at("nowhere/f"));
    ASSERT_FALSE(missing_dir);
    // The error names the path that was asked for, not a temporary one.
    EXPECT_EQ(missing_dir.error(), at("nowhere/f") + ": [SFTP(2)] no such file");
}

TEST_F(SftpOps, RemoveTreeDeletesDepthFirstAndNeverFollowsLinks) {
    std::filesystem::create_directories(at("tree/inner/deeper"));
    std::filesystem::create_directories(at("kept"));
    write_text(at("tree/inner/deeper/f"), "1");
    write_text(at("tree/inner/g"), "2");
    write_text(at("tree/top"), "3");
    write_text(at("kept/precious"), "4");
    std::filesystem::create_directory_symlink(at("kept"), at("tree/link"));
    // This hands over "kept" as well, so the login user could delete "precious". Its survival
    // therefore shows that the link was not followed, not that permission was lacking.
    own_by(env_, dir_);
    ASSERT_TRUE(remote_->remove_tree(at("tree")));
    EXPECT_FALSE(std::filesystem::exists(at("tree")));
    EXPECT_EQ(read_text(at("kept/precious")), "4");
}

TEST_F(SftpOps, RemoveTreeStopsAtTheFirstFailure) {
    // "a" sorts first; its folder belongs to root, so its file cannot be deleted.
    std::filesystem::create_directories(at("tree/a"));
    std::filesystem::create_directories(at("tree/b"));
    write_text(at("tree/a/locked"), "1");
    write_text(at("tree/b/later"), "2");
    write_text(at("tree/c"), "3");
    own_by(env_, dir_);
    // Must come after own_by, which would give the folder back to the user. Deleting a file takes
    // write permission on its folder, so the user's owning "locked" does not help while "a" is
    // root's with mode 0755.
    ASSERT_EQ(::chown(at("tree/a").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(at("tree/a").c_str(), 0755), 0);
    auto r = remote_->remove_tree(at("tree"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[SFTP(3)] permission denied");
    // The user could have deleted these two, so they remain only because the removal stopped at
    // the first error.
    EXPECT_TRUE(std::filesystem::exists(at("tree/b/later")));
    EXPECT_TRUE(std::filesystem::exists(at("tree/c")));
}

TEST_F(SftpOps, LargeFolderListsCompletely) {
    const int count = 100000;
    std::filesystem::create_directories(at("many"));
    for (int i = 0; i < count; ++i) {
        // Made with plain open calls and left with the test process as owner, since listing needs
        // no ownership of the files. Each descriptor is closed at once, as 100000 open ones would
        // exceed common limits.
        int fd = ::open((at("many") + "/n" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto listing = remote_->list(at("many"));
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->entries.size(), static_cast<std::size_t>(count));
    // Byte order will do here, since the names differ only in digits: "n10" comes before "n2".
    EXPECT_TRUE(std::is_sorted(listing->entries.begin(), listing->entries.end(),
                               [](const ListEntry& a, const ListEntry& b) { return a.name < b.name; }));
}

TEST_F(SftpOps, AliveUntilClosedAndCloseNeverFails) {
    EXPECT_TRUE(remote_->alive());
    remote_->close();
    EXPECT_FALSE(remote_->alive());
    // A second close must do no harm, and later calls must return an error instead of using the
    // closed session.
    remote_->close();
    auto r = remote_->list(".");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(".: [Session(")) << r.error();
}

TEST_F(SftpOps, WelcomeIsTheTrimmedBanner) {
    // An exact comparison, so a line break left at the end of the banner would fail it. The text
    // has to match the banner the test server is set up with.
    EXPECT_EQ(remote_->welcome(), std::optional<std::string>("Tarrow test server: authorised use only"));
}

}  // namespace
}  // namespace tarrow::test
