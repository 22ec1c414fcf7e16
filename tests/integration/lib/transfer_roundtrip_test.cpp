// Transfers through the queue's worker against the real servers that scripts/test
// starts (sshd for SFTP, the FTP server for FTP and explicit FTPS). Each test works in
// a fresh folder in the test user's home and removes it afterwards. Skipped when the
// servers' variables are not set.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

struct Server {
    ConnParams params;
    ConnectPaths paths;
};

// The server of a protocol from the fixture variables, or none when they are absent.
std::optional<Server> server_for(Protocol protocol, const TempDir& tmp) {
    const char* prefix = protocol == Protocol::sftp ? "TARROW_SSH_" : "TARROW_FTP_";
    auto port = env(fmt::format("{}PORT", prefix).c_str());
    auto user = env(fmt::format("{}USER", prefix).c_str());
    auto password = env(fmt::format("{}PASSWORD", prefix).c_str());
    if (!port || !user || !password) return std::nullopt;
    Server server;
    server.params.protocol = protocol;
    server.params.host = "127.0.0.1";
    server.params.port = static_cast<std::uint16_t>(std::stoi(*port));
    server.params.user = *user;
    server.params.password = *password;
    server.params.accept_invalid_certs = protocol == Protocol::ftps;
    // Our own known-hosts file and a home without one, so only the key trusted here counts.
    server.paths.known_hosts_path = tmp / "known_hosts";
    server.paths.home_dir = tmp.path();
    return server;
}

// Connects, trusting an unknown SSH host key once (stored in our known-hosts file,
// so the worker's own connects find it there).
Result<std::unique_ptr<Remote>> connect_trusting(const Server& server) {
    auto remote = open_remote(server.params, server.paths);
    if (remote || !remote.error().starts_with("HOSTKEY_UNKNOWN|")) return remote;
    ConnParams trusting = server.params;
    trusting.trust_host_key = remote.error().substr(remote.error().rfind('|') + 1);
    return open_remote(trusting, server.paths);
}

// Passes everything to the real connection and tells when the worker has logged it out.
class WatchedRemote final : public Remote {
public:
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
        int opens = 0;
        int closes = 0;
        int gone = 0;
    };
    WatchedRemote(std::unique_ptr<Remote> inner, std::shared_ptr<Watch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    ~WatchedRemote() override {
        inner_.reset();
        std::lock_guard lock(watch_->mutex);
        ++watch_->gone;
        watch_->changed.notify_all();
    }
    Result<std::string> pwd() override { return inner_->pwd(); }
    Result<Listing> list(const std::string& path) override { return inner_->list(path); }
    Status mkdir(const std::string& path) override { return inner_->mkdir(path); }
    Status delete_file(const std::string& path) override { return inner_->delete_file(path); }
    Status remove_dir(const std::string& path) override { return inner_->remove_dir(path); }
    Status rename(const std::string& from, const std::string& to) override { return inner_->rename(from, to); }
    std::optional<std::uint64_t> size(const std::string& path) override { return inner_->size(path); }
    Status download(const std::string& path, const Writer& writer, const Progress& progress) override {
        return inner_->download(path, writer, progress);
    }
    Status upload(const Reader& reader, const std::string& path, const Progress& progress) override {
        return inner_->upload(reader, path, progress);
    }
    bool alive() override { return inner_->alive(); }
    void close() override {
        inner_->close();
        std::lock_guard lock(watch_->mutex);
        ++watch_->closes;
        watch_->changed.notify_all();
    }
    std::optional<std::string> welcome() override { return inner_->welcome(); }

private:
    std::unique_ptr<Remote> inner_;
    std::shared_ptr<Watch> watch_;
};

class TransferRoundTrip : public ::testing::TestWithParam<Protocol> {
protected:
    void SetUp() override {
        auto found = server_for(GetParam(), tmp_);
        if (!found) GTEST_SKIP() << "no " << protocol_text(GetParam()) << " test server (fixture variables unset)";
        server_ = *found;
        auto remote = connect_trusting(server_);
        ASSERT_TRUE(remote) << remote.error();
        control_ = std::move(*remote);
        auto home = control_->pwd();
        ASSERT_TRUE(home) << home.error();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = fmt::format("tarrow-transfer-{}-{}", info->name(), ::getpid());
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = entry_path(*home, name);
        (void)control_->remove_tree(dir_);
        ASSERT_TRUE(control_->mkdir(dir_));
    }
    void TearDown() override {
        if (control_) {
            (void)control_->remove_tree(dir_);
            control_->close();
        }
    }

    std::uint64_t add(TransferDirection direction, std::string local, std::string remote, bool is_dir = false) {
        jobs_.push_back(make_job(++next_id_, direction, std::move(local), std::move(remote), is_dir));
        return jobs_.back().id;
    }
    // Cancels the job as soon as its (only) file begins, so it stops after one chunk.
    void cancel_at_file_start(std::uint64_t id) { cancel_at_start_.push_back(id); }

    void run() {
        std::map<std::uint64_t, CancelFlag> flags;
        for (const TransferJob& job : jobs_) flags[job.id] = job.cancel;
        shell.on_event = [this, flags](const Seen& seen) {
            for (std::uint64_t id : cancel_at_start_)
                if (seen.id == id && seen.current) flags.at(id)->store(true);
        };
        auto watch = std::make_shared<WatchedRemote::Watch>();
        Opener watched = [watch](const ConnParams& params, const ConnectPaths& paths) -> Result<std::unique_ptr<Remote>> {
            auto remote = TRY(open_remote(params, paths));
            std::lock_guard lock(watch->mutex);
            ++watch->opens;
            return std::unique_ptr<Remote>(std::make_unique<WatchedRemote>(std::move(remote), watch));
        };
        // On its own thread with its small stack, as connect starts it.
        auto [sender, receiver] = TransferChannel::make();
        ASSERT_TRUE(
            start_transfer_worker(shell, server_.params, server_.paths, std::move(receiver), watched, &workers_));
        std::vector<std::uint64_t> ids;
        for (const TransferJob& job : jobs_) {
            ASSERT_TRUE(sender.send(job));
            ids.push_back(job.id);
        }
        { auto gone = std::move(sender); }
        jobs_.clear();
        ASSERT_TRUE(shell.wait_final(ids, std::chrono::seconds(240)));
        std::unique_lock lock(watch->mutex);
        // The worker ends by logging out the connection it holds (after a failed last
        // job it holds none); every connection it opened is released by then.
        ASSERT_TRUE(watch->changed.wait_for(lock, std::chrono::seconds(60), [&] { return watch->gone == watch->opens; }));
        opens = watch->opens;
        closes = watch->closes;
        lock.unlock();
        // Its last event may still be on its way out through the shell: the shell must
        // outlive the thread, not just its final event.
        workers_.join_all();
    }
    Seen last(std::uint64_t id) { return shell.events_for(id).back(); }

    TempDir tmp_;
    Server server_;
    std::unique_ptr<Remote> control_;
    std::string dir_;
    RecordingShell shell;
    WorkerThreads workers_;  // after the shell: joined before the shell goes
    int opens = 0;
    int closes = 0;

private:
    std::vector<TransferJob> jobs_;
    std::vector<std::uint64_t> cancel_at_start_;
    std::uint64_t next_id_ = 100;
};

std::map<std::string, std::string> local_tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out[fs::relative(entry.path(), root).string()] =
            entry.is_directory() ? "<dir>" : *read_file(entry.path().string());
    return out;
}

TEST_P(TransferRoundTrip, FolderTreeUpAndDownKeepsEveryByte) {
    const std::map<std::string, std::string> files = {
        {"empty.txt", ""},
        {"one.bin", "1"},
        {"exact.bin", pattern_bytes(65'536, 1)},
        {"over.bin", pattern_bytes(65'537, 2)},
        {"sub/big.bin", pattern_bytes(3 * 1024 * 1024 + 5, 3)},
        {"sub/Grüße ☃.txt", "non-ASCII name"},
    };
    std::uint64_t total = 0;
    for (const auto& [rel, data] : files) {
        write_file(tmp_ / ("src/" + rel), data);
        total += data.size();
    }
    fs::create_directories(tmp_ / "src/sub/empty-folder");
    std::uint64_t up = add(TransferDirection::upload, tmp_ / "src", entry_path(dir_, "tree"), true);
    std::uint64_t down = add(TransferDirection::download, tmp_ / "back", entry_path(dir_, "tree"), true);
    run();
    for (std::uint64_t id : {up, down}) {
        expect_lifecycle(shell.events_for(id), false);
        EXPECT_EQ(last(id).state, "done") << last(id).json;
        EXPECT_EQ(last(id).transferred, total);
    }
    EXPECT_EQ(local_tree(tmp_.path() / "back"), local_tree(tmp_.path() / "src"));
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
}

TEST_P(TransferRoundTrip, CancelMidFileLeavesNoPartAndTheNextJobRunsOnTheSameConnection) {
    const std::string big = pattern_bytes(16 * 1024 * 1024, 4);
    write_file(tmp_ / "big.bin", big);
    write_file(tmp_ / "small.txt", "small");
    std::uint64_t up_cancelled = add(TransferDirection::upload, tmp_ / "big.bin", entry_path(dir_, "big.bin"));
    cancel_at_file_start(up_cancelled);
    std::uint64_t up_small = add(TransferDirection::upload, tmp_ / "small.txt", entry_path(dir_, "small.txt"));
    std::uint64_t up_full = add(TransferDirection::upload, tmp_ / "big.bin", entry_path(dir_, "full.bin"));
    std::uint64_t down_cancelled = add(TransferDirection::download, tmp_ / "dl/full.bin", entry_path(dir_, "full.bin"));
    cancel_at_file_start(down_cancelled);
    std::uint64_t down_small = add(TransferDirection::download, tmp_ / "dl/small.txt", entry_path(dir_, "small.txt"));
    run();

    EXPECT_EQ(last(up_cancelled).state, "cancelled") << last(up_cancelled).json;
    EXPECT_EQ(last(down_cancelled).state, "cancelled") << last(down_cancelled).json;
    for (std::uint64_t id : {up_small, up_full, down_small}) EXPECT_EQ(last(id).state, "done") << last(id).json;
    EXPECT_EQ(opens, 1) << "cancelled jobs keep the worker's connection";

    auto listing = control_->list(dir_);
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> names;
    for (const ListEntry& entry : listing->entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"full.bin", "small.txt"})) << "no partial upload is left";
    EXPECT_EQ(control_->size(entry_path(dir_, "full.bin")), big.size());
    EXPECT_FALSE(fs::exists(tmp_ / "dl/full.bin"));
    EXPECT_EQ(local_tree(tmp_.path() / "dl"), (std::map<std::string, std::string>{{"small.txt", "small"}}));
}

TEST_P(TransferRoundTrip, BackslashesInNamesAreOrdinaryCharacters) {
    // "\" is a character like any other in a POSIX name: the tree comes down whole,
    // inside the chosen folder, and goes away whole.
    const std::map<std::string, std::string> files = {
        {"a\\b/x\\..\\..\\odd.txt", "odd"},
        {"a\\b/plain.txt", "plain"},
        {"\\", "just a backslash"},
    };
    for (const auto& [rel, data] : files) write_file(tmp_ / ("src/" + rel), data);
    const std::string tree = entry_path(dir_, "tree");
    std::uint64_t up = add(TransferDirection::upload, tmp_ / "src", tree, true);
    std::uint64_t down = add(TransferDirection::download, tmp_ / "back", tree, true);
    run();
    for (std::uint64_t id : {up, down}) EXPECT_EQ(last(id).state, "done") << last(id).json;
    EXPECT_EQ(local_tree(tmp_.path() / "back"), local_tree(tmp_.path() / "src"));
    EXPECT_EQ(local_tree(tmp_.path() / "back").size(), 4u);

    auto removed = control_->remove_tree(tree);
    EXPECT_TRUE(removed) << removed.error();
    auto listing = control_->list(dir_);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_TRUE(listing->entries.empty());
}

// "caf\xE9" (Latin-1) lists as "caf\uFFFD", the name of a real file beside it. Folder
// transfers and removal go by the names' own bytes; the repaired entry is marked, and its
// path reaches no file on the server.
TEST_P(TransferRoundTrip, NamesThatAreNotUtf8GoByTheirOwnBytesAndNeverReachAnotherFile) {
    const std::map<std::string, std::string> files = {
        {"caf\xE9", "latin"},
        {"caf\xEF\xBF\xBD", "real"},
        {"d\xFF/x\xE9", "inner"},
    };
    for (const auto& [rel, data] : files) write_file(tmp_ / ("src/" + rel), data);
    const std::string tree = entry_path(dir_, "tree");
    std::uint64_t up = add(TransferDirection::upload, tmp_ / "src", tree, true);
    std::uint64_t down = add(TransferDirection::download, tmp_ / "back", tree, true);
    run();
    for (std::uint64_t id : {up, down}) EXPECT_EQ(last(id).state, "done") << last(id).json;
    EXPECT_EQ(local_tree(tmp_.path() / "back"), local_tree(tmp_.path() / "src"));
    EXPECT_EQ(local_tree(tmp_.path() / "back").size(), 4u);

    auto listing = control_->list(tree);
    ASSERT_TRUE(listing) << listing.error();
    const ListEntry* repaired = nullptr;
    const ListEntry* real = nullptr;
    for (const ListEntry& entry : listing->entries) {
        if (entry.kind == EntryKind::dir) {
            EXPECT_TRUE(entry.name_repaired) << "d\\xFF";
            continue;
        }
        EXPECT_EQ(entry.name, "caf\xEF\xBF\xBD");
        (entry.name_repaired ? repaired : real) = &entry;
    }
    ASSERT_TRUE(repaired && real) << "one of each";
    EXPECT_NE(repaired->path, real->path);
    EXPECT_EQ(real->path, entry_path(tree, "caf\xEF\xBF\xBD"));
    // Asked to act on the repaired entry's path, the server is never reached with a
    // name: the other file stays, and so does the entry itself.
    EXPECT_FALSE(control_->delete_file(repaired->path));
    EXPECT_FALSE(control_->rename(repaired->path, entry_path(tree, "moved")));
    EXPECT_FALSE(control_->remove_tree(repaired->path));
    EXPECT_EQ(control_->size(real->path), 4u);
    EXPECT_EQ(control_->size(entry_path(tree, "caf\xE9")), 5u);

    auto removed = control_->remove_tree(tree);
    EXPECT_TRUE(removed) << removed.error();
    auto after = control_->list(dir_);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->entries.empty());
}

TEST_P(TransferRoundTrip, AFolderHoldingANamedPipeIsRefusedBeforeAnythingIsSent) {
    write_file(tmp_ / "src/a.txt", "a");
    ASSERT_EQ(::mkfifo((tmp_ / "src/z-pipe").c_str(), 0600), 0);
    std::uint64_t id = add(TransferDirection::upload, tmp_ / "src", entry_path(dir_, "tree"), true);
    run();
    EXPECT_EQ(last(id).state, "error");
    EXPECT_EQ(last(id).message, tmp_ / "src/z-pipe" + ": not a regular file");
    auto listing = control_->list(dir_);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_TRUE(listing->entries.empty()) << "no folder and no file was made on the server";
}

INSTANTIATE_TEST_SUITE_P(Protocols, TransferRoundTrip,
                         ::testing::Values(Protocol::sftp, Protocol::ftp, Protocol::ftps),
                         [](const auto& info) { return std::string(protocol_text(info.param)); });

}  // namespace
}  // namespace tarrow::transfer_test
