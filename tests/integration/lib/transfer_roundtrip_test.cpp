// Transfers through the queue's worker against the real servers that scripts/test
// starts (sshd for SFTP, the FTP server for FTP and explicit FTPS). Each test works in
// a fresh folder in the test user's home and removes it afterwards. Skipped when the
// servers' variables are not set.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/lib/faulty_link_proxy.hpp"
#include "integration/lib/trusting_connect.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"
#include "remote/unique_fd.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

namespace fs = std::filesystem;

// The application ignores SIGPIPE, so that a write to a connection that was cut fails
// with EPIPE instead of ending the process; so does this test process.
const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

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

// Passes everything to the real connection and tells when the worker has logged it out.
class WatchedRemote final : public Remote {
public:
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
        int opens = 0;
        int closes = 0;
        int gone = 0;
        // Run on the worker's thread after each chunk of an upload (a download) has been
        // reported, with the remote path asked for and the chunk's number (from 1).
        std::function<void(const std::string& path, int chunk)> on_upload_chunk;
        std::function<void(const std::string& path, int chunk)> on_download_chunk;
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
        return inner_->download(path, writer, watched(watch_->on_download_chunk, path, progress));
    }
    Status upload(const Reader& reader, const std::string& path, const Progress& progress,
                  const Rewind& rewind = {}) override {
        return inner_->upload(reader, path, watched(watch_->on_upload_chunk, path, progress), rewind);
    }
    bool alive() override { return inner_->alive(); }
    Interrupt& interrupt() override { return inner_->interrupt(); }
    void close() override {
        inner_->close();
        std::lock_guard lock(watch_->mutex);
        ++watch_->closes;
        watch_->changed.notify_all();
    }
    std::optional<std::string> welcome() override { return inner_->welcome(); }
    std::optional<std::string> take_upload_note() override { return inner_->take_upload_note(); }
    void forget_folder_contents() override { inner_->forget_folder_contents(); }

private:
    // `progress`, with `hook` told of each chunk after it.
    static Progress watched(const std::function<void(const std::string&, int)>& hook, const std::string& path,
                            const Progress& progress) {
        if (!hook) return progress;
        return [&hook, path, progress, chunks = 0](std::uint64_t n) mutable {
            bool go_on = progress(n);
            hook(path, ++chunks);
            return go_on;
        };
    }

    std::unique_ptr<Remote> inner_;
    std::shared_ptr<Watch> watch_;
};

class TransferRoundTrip : public ::testing::TestWithParam<Protocol> {
protected:
    void SetUp() override {
        auto found = server_for(GetParam(), tmp_);
        if (!found) GTEST_SKIP() << "no " << protocol_text(GetParam()) << " test server (fixture variables unset)";
        server_ = *found;
        auto remote = open_trusting(server_.params, server_.paths);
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
    // The flag that cancels the job added last.
    CancelFlag last_added_cancel() const { return jobs_.back().cancel; }

    void run() {
        std::map<std::uint64_t, CancelFlag> flags;
        for (const TransferJob& job : jobs_) flags[job.id] = job.cancel;
        shell.on_event = [this, flags](const Seen& seen) {
            for (std::uint64_t id : cancel_at_start_)
                if (seen.id == id && seen.current) flags.at(id)->store(true);
        };
        auto watch = std::make_shared<WatchedRemote::Watch>();
        watch->on_upload_chunk = on_upload_chunk;
        watch->on_download_chunk = on_download_chunk;
        Opener watched = [watch](const ConnParams& params, const ConnectPaths& paths,
                                 Interrupt* cut) -> Result<std::unique_ptr<Remote>> {
            auto remote = TRY(open_remote(params, paths, cut));
            std::lock_guard lock(watch->mutex);
            ++watch->opens;
            return std::unique_ptr<Remote>(std::make_unique<WatchedRemote>(std::move(remote), watch));
        };
        // On its own thread with its small stack, as connect starts it.
        auto [sender, receiver] = TransferChannel::make();
        ASSERT_TRUE(
            start_transfer_worker(shell, server_.params, server_.paths, std::move(receiver), watched, workers_));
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

    // The worker connects with `params` from now on; an SSH host key is trusted for them
    // first (a proxy's port is another host to the known-hosts file).
    void worker_params(const ConnParams& params) {
        server_.params = params;
        auto remote = open_trusting(server_.params, server_.paths);
        ASSERT_TRUE(remote) << remote.error();
        (*remote)->close();
    }
    // Puts `data` at `path` over the test's own connection.
    void put_remote(const std::string& path, const std::string& data) {
        std::size_t at = 0;
        Reader reader = [&](std::span<char> buf) -> Result<std::size_t> {
            std::size_t n = std::min(buf.size(), data.size() - at);
            std::copy_n(data.data() + at, n, buf.data());
            at += n;
            return n;
        };
        auto put = control_->upload(reader, path, [](std::uint64_t) { return true; });
        ASSERT_TRUE(put) << put.error();
    }
    std::optional<std::string> get_remote(const std::string& path) {
        std::string data;
        Writer writer = [&](std::span<const char> bytes) -> Status {
            data.append(bytes.data(), bytes.size());
            return {};
        };
        if (!control_->download(path, writer, [](std::uint64_t) { return true; })) return std::nullopt;
        return data;
    }
    // The names in a remote folder, hidden ones included, as the server's disk holds them
    // (ProFTPD's LIST leaves out names beginning with "."). The servers run on this
    // machine: the FTP user's folders are under its home, where the server puts it.
    fs::path on_disk(const std::string& remote) {
        if (GetParam() == Protocol::sftp) return remote;
        return fs::path(env("TARROW_FTP_ROOT").value_or("/nonexistent")).parent_path() / remote.substr(1);
    }
    std::vector<std::string> names_on_disk(const std::string& folder) {
        fs::path real = on_disk(folder);
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(real, ec)) names.push_back(entry.path().filename().string());
        EXPECT_FALSE(ec) << real << ": " << ec.message();
        std::sort(names.begin(), names.end());
        return names;
    }

    std::function<void(const std::string& path, int chunk)> on_upload_chunk;
    std::function<void(const std::string& path, int chunk)> on_download_chunk;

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

TEST_P(TransferRoundTrip, AFolderDeeperThanTheOpenFileLimitGoesUpAndDownWhole) {
    // FTP servers take command lines of a few hundred bytes (ProFTPD 512 by default): a
    // path this deep is sent only over SFTP. The walks themselves are tested far deeper.
    if (GetParam() != Protocol::sftp) GTEST_SKIP() << "paths this long exceed an FTP server's command line";
    constexpr int kDepth = 1'100;
    std::string rel;
    write_file(tmp_ / "src/top.txt", "top");
    for (int i = 0; i < kDepth; ++i) {
        rel += "d/";
        ASSERT_EQ(::mkdir((tmp_ / ("src/" + rel)).c_str(), 0755), 0) << i;
    }
    std::ofstream(tmp_ / ("src/" + rel + "leaf.txt")) << "deep";
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit lowered = old;
    lowered.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::uint64_t up = add(TransferDirection::upload, tmp_ / "src", entry_path(dir_, "deep"), true);
    std::uint64_t down = add(TransferDirection::download, tmp_ / "back", entry_path(dir_, "deep"), true);
    run();
    setrlimit(RLIMIT_NOFILE, &old);
    for (std::uint64_t id : {up, down}) {
        EXPECT_EQ(last(id).state, "done") << last(id).json;
        EXPECT_EQ(last(id).transferred, 7u);
    }
    EXPECT_EQ(read_file((tmp_ / ("back/" + rel + "leaf.txt"))).value_or("?"), "deep");
    EXPECT_EQ(read_file(tmp_ / "back/top.txt").value_or("?"), "top");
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

// Odd names go by their own bytes: a tree of them comes down whole, inside the chosen
// folder, and goes away whole. "\" is a character like any other in a POSIX name.
// "caf\xE9" (Latin-1) lists as "caf\uFFFD", the name of a real file beside it: the
// repaired entry is marked, and its path reaches no file on the server.
TEST_P(TransferRoundTrip, TreesOfOddNamesGoByTheirOwnBytes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        // Further checks on the uploaded tree, before it is removed.
        std::function<void(const std::string& tree)> then;
    };
    const Case cases[] = {
        {"backslashes",
         {
             {"a\\b/x\\..\\..\\odd.txt", "odd"},
             {"a\\b/plain.txt", "plain"},
             {"\\", "just a backslash"},
         },
         nullptr},
        {"not-utf8",
         {
             {"caf\xE9", "latin"},
             {"caf\xEF\xBF\xBD", "real"},
             {"d\xFF/x\xE9", "inner"},
         },
         [&](const std::string& tree) {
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
             // Asked to act on the repaired entry's path, the server is never reached with
             // a name: the other file stays, and so does the entry itself.
             EXPECT_FALSE(control_->delete_file(repaired->path));
             EXPECT_FALSE(control_->rename(repaired->path, entry_path(tree, "moved")));
             EXPECT_FALSE(control_->remove_tree(repaired->path));
             EXPECT_EQ(control_->size(real->path), 4u);
             EXPECT_EQ(control_->size(entry_path(tree, "caf\xE9")), 5u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = tmp_.path() / c.name / "src";
        const fs::path back = tmp_.path() / c.name / "back";
        for (const auto& [rel, data] : c.files) write_file(src / rel, data);
        const std::string tree = entry_path(dir_, "tree");
        std::uint64_t up = add(TransferDirection::upload, src, tree, true);
        std::uint64_t down = add(TransferDirection::download, back, tree, true);
        run();
        for (std::uint64_t id : {up, down}) EXPECT_EQ(last(id).state, "done") << last(id).json;
        EXPECT_EQ(local_tree(back), local_tree(src));
        EXPECT_EQ(local_tree(back).size(), 4u);
        if (c.then) c.then(tree);

        auto removed = control_->remove_tree(tree);
        EXPECT_TRUE(removed) << removed.error();
        auto listing = control_->list(dir_);
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_TRUE(listing->entries.empty());
    }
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

// An upload that replaces a file and does not finish (cancelled, the connection cut,
// the application closing) leaves the file as it was, byte for byte, and no temporary
// file beside it; for a single file and for a file of a folder upload alike.
TEST_P(TransferRoundTrip, AnUploadThatStopsLeavesTheFileItReplacesWhole) {
    const std::string original = pattern_bytes(21'000, 7);
    const std::string big = pattern_bytes(16 * 1024 * 1024, 8);
    write_file(tmp_ / "big.bin", big);
    write_file(tmp_ / "tree/big.bin", big);
    enum class Stop { cancel, cut, shutdown };
    struct Case {
        const char* name;
        Stop stop;
        bool folder;
    };
    const Case cases[] = {
        {"cancel", Stop::cancel, false},      {"cancel-folder", Stop::cancel, true},
        {"cut", Stop::cut, false},            {"cut-folder", Stop::cut, true},
        {"shutdown", Stop::shutdown, false},  // last: the workers stay stopped
    };
    FaultyLinkProxy proxy(server_.params.port);
    ASSERT_NE(proxy.port(), 0);
    const ConnParams direct = server_.params;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = entry_path(dir_, c.name);
        ASSERT_TRUE(control_->mkdir(folder));
        const std::string target = entry_path(folder, "big.bin");
        put_remote(target, original);
        ConnParams params = direct;
        if (c.stop == Stop::cut) params.port = proxy.port();
        worker_params(params);
        std::uint64_t id = c.folder ? add(TransferDirection::upload, tmp_ / "tree", folder, true)
                                    : add(TransferDirection::upload, tmp_ / "big.bin", target);
        if (c.stop == Stop::cancel) cancel_at_file_start(id);
        std::atomic<bool> stopped{false};
        on_upload_chunk = [&](const std::string& path, int chunk) {
            if (path != target || chunk != 2 || stopped.exchange(true)) return;
            if (c.stop == Stop::cut) proxy.cut();
            if (c.stop == Stop::shutdown) workers_.stop_transfers();
        };
        run();
        on_upload_chunk = nullptr;
        EXPECT_EQ(last(id).state, c.stop == Stop::cut ? "error" : "cancelled") << last(id).json;
        EXPECT_EQ(get_remote(target), original);
        EXPECT_EQ(names_on_disk(folder), std::vector<std::string>{"big.bin"}) << "no temporary file is left";
    }
}

// A download that replaces a local file and does not finish leaves the file as it was
// and no temporary file beside it. It stops well past its first megabytes, while the
// bytes received are still being written behind it.
TEST_P(TransferRoundTrip, ADownloadThatStopsLeavesTheFileItReplacesWhole) {
    const std::string original = pattern_bytes(21'000, 9);
    put_remote(entry_path(dir_, "big.bin"), pattern_bytes(16 * 1024 * 1024, 10));
    enum class Stop { cancel, cut, shutdown };
    struct Case {
        const char* name;
        Stop stop;
    };
    const Case cases[] = {{"cancel", Stop::cancel}, {"cut", Stop::cut}, {"shutdown", Stop::shutdown}};
    FaultyLinkProxy proxy(server_.params.port);
    ASSERT_NE(proxy.port(), 0);
    const ConnParams direct = server_.params;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tmp_ / (std::string("dl-") + c.name);
        write_file(folder / "big.bin", original);
        ConnParams params = direct;
        if (c.stop == Stop::cut) params.port = proxy.port();
        worker_params(params);
        std::uint64_t id = add(TransferDirection::download, folder / "big.bin", entry_path(dir_, "big.bin"));
        const CancelFlag cancel = last_added_cancel();
        std::atomic<bool> stopped{false};
        on_download_chunk = [&](const std::string&, int chunk) {
            if (chunk != 100 || stopped.exchange(true)) return;
            if (c.stop == Stop::cancel) cancel->store(true);
            if (c.stop == Stop::cut) proxy.cut();
            if (c.stop == Stop::shutdown) workers_.stop_transfers();
        };
        run();
        on_download_chunk = nullptr;
        EXPECT_TRUE(stopped);
        EXPECT_EQ(last(id).state, c.stop == Stop::cut ? "error" : "cancelled") << last(id).json;
        EXPECT_EQ(local_tree(folder), (std::map<std::string, std::string>{{"big.bin", original}}));
    }
}

// A finished upload replaces the file whole, a name of the longest usual length
// included; the replaced file keeps its permissions where the protocol can set them.
// Over SFTP both with the server's replacing rename and without it (the original then
// steps aside until the new file is in place).
TEST_P(TransferRoundTrip, AFinishedUploadReplacesTheFileWhole) {
    std::vector<std::pair<std::string, ConnParams>> servers{{"main", server_.params}};
    if (auto port = env("TARROW_SSH_NOPOSIX_PORT"); port && GetParam() == Protocol::sftp) {
        ConnParams plain = server_.params;
        plain.port = static_cast<std::uint16_t>(std::stoi(*port));
        servers.emplace_back("without posix-rename", plain);
    }
    const std::string longest(255, 'n');
    const std::string fresh = pattern_bytes(200'000, 2);
    write_file(tmp_ / "f.bin", fresh);
    for (const auto& [name, params] : servers) {
        SCOPED_TRACE(name);
        const std::string folder = entry_path(dir_, std::to_string(&name - &servers.front().first));
        ASSERT_TRUE(control_->mkdir(folder));
        const std::string target = entry_path(folder, "f.bin");
        const std::string long_target = entry_path(folder, longest);
        put_remote(target, pattern_bytes(300'000, 1));
        put_remote(long_target, "old");
        if (GetParam() == Protocol::sftp) {
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        worker_params(params);
        std::uint64_t up = add(TransferDirection::upload, tmp_ / "f.bin", target);
        std::uint64_t up_long = add(TransferDirection::upload, tmp_ / "f.bin", long_target);
        run();
        EXPECT_EQ(last(up).state, "done") << last(up).json;
        EXPECT_EQ(last(up).transferred, fresh.size());
        EXPECT_EQ(last(up_long).state, "done") << last(up_long).json;
        EXPECT_EQ(get_remote(target), fresh);
        EXPECT_EQ(get_remote(long_target), fresh);
        EXPECT_EQ(names_on_disk(folder), (std::vector<std::string>{"f.bin", longest}));
        if (GetParam() == Protocol::sftp) {
            struct stat st{};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
}

// A symbolic link at the target stays a link: the file it leads to gets the new bytes,
// through a temporary file beside that file. A link to a folder is refused like the
// folder. Locally for downloads; on the server for uploads, over SFTP and over FTP
// (ProFTPD, whose listing shows links and their targets).
TEST_P(TransferRoundTrip, ALinkAtTheTargetStaysALinkAndItsFileIsReplaced) {
    const std::string fresh = "the new bytes";
    write_file(tmp_ / "fresh.bin", fresh);
    put_remote(entry_path(dir_, "remote.bin"), fresh);

    // Downloads: link.conf -> shared/real.conf, and a link to a folder.
    write_file(tmp_ / "dl/shared/real.conf", "old");
    ASSERT_EQ(::symlink("shared/real.conf", (tmp_ / "dl/link.conf").c_str()), 0);
    ASSERT_EQ(::symlink("shared", (tmp_ / "dl/folder-link").c_str()), 0);
    std::uint64_t down = add(TransferDirection::download, tmp_ / "dl/link.conf", entry_path(dir_, "remote.bin"));
    std::uint64_t down_folder = add(TransferDirection::download, tmp_ / "dl/folder-link", entry_path(dir_, "remote.bin"));

    put_remote(entry_path(dir_, "real.txt"), "old");
    ASSERT_TRUE(control_->mkdir(entry_path(dir_, "sub")));
    ASSERT_EQ(::symlink("real.txt", on_disk(entry_path(dir_, "t.txt")).c_str()), 0);
    ASSERT_EQ(::symlink("sub", on_disk(entry_path(dir_, "sub-link")).c_str()), 0);
    std::uint64_t up = add(TransferDirection::upload, tmp_ / "fresh.bin", entry_path(dir_, "t.txt"));
    std::uint64_t up_folder = add(TransferDirection::upload, tmp_ / "fresh.bin", entry_path(dir_, "sub-link"));
    run();

    EXPECT_EQ(last(down).state, "done") << last(down).json;
    EXPECT_TRUE(fs::is_symlink(tmp_ / "dl/link.conf"));
    EXPECT_EQ(read_file(tmp_ / "dl/shared/real.conf"), fresh);
    EXPECT_EQ(last(down_folder).state, "error") << last(down_folder).json;
    EXPECT_TRUE(fs::is_symlink(tmp_ / "dl/folder-link"));
    // No temporary file is left, neither beside the links nor beside the file.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_ / "dl")) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"folder-link", "link.conf", "shared"}));
    EXPECT_EQ(local_tree(tmp_.path() / "dl/shared"), (std::map<std::string, std::string>{{"real.conf", fresh}}));
    EXPECT_EQ(last(up).state, "done") << last(up).json;
    EXPECT_TRUE(fs::is_symlink(on_disk(entry_path(dir_, "t.txt"))));
    EXPECT_EQ(get_remote(entry_path(dir_, "t.txt")), fresh);
    EXPECT_EQ(get_remote(entry_path(dir_, "real.txt")), fresh);
    EXPECT_EQ(last(up_folder).state, "error") << last(up_folder).json;
    EXPECT_EQ(last(up_folder).message, entry_path(dir_, "sub-link") + ": is a folder; nothing was uploaded");
    EXPECT_TRUE(fs::is_symlink(on_disk(entry_path(dir_, "sub-link"))));
    EXPECT_EQ(names_on_disk(dir_), (std::vector<std::string>{"real.txt", "remote.bin", "sub", "sub-link", "t.txt"}));
}

// What cannot be uploaded says so and leaves what the user had: a folder of the
// target's name, a folder that goes away while the file is on its way (removed on the
// server's disk, hidden files and all).
TEST_P(TransferRoundTrip, ATargetThatIsAFolderOrGoesAwayGivesAClearError) {
    const std::string folder = entry_path(dir_, "a folder");
    ASSERT_TRUE(control_->mkdir(folder));
    put_remote(entry_path(folder, "inside.txt"), "inside");
    const std::string gone = entry_path(dir_, "gone");
    ASSERT_TRUE(control_->mkdir(gone));
    write_file(tmp_ / "small.txt", "small");
    write_file(tmp_ / "big.bin", pattern_bytes(16 * 1024 * 1024, 3));
    std::uint64_t onto_folder = add(TransferDirection::upload, tmp_ / "small.txt", folder);
    std::uint64_t into_gone = add(TransferDirection::upload, tmp_ / "big.bin", entry_path(gone, "big.bin"));
    on_upload_chunk = [&](const std::string& path, int chunk) {
        if (path == entry_path(gone, "big.bin") && chunk == 2) {
            std::error_code ec;
            EXPECT_GT(fs::remove_all(on_disk(gone), ec), 1u) << ec.message();
        }
    };
    run();
    EXPECT_EQ(last(onto_folder).state, "error");
    EXPECT_EQ(last(onto_folder).message, folder + ": is a folder; nothing was uploaded");
    EXPECT_EQ(get_remote(entry_path(folder, "inside.txt")), "inside");
    EXPECT_EQ(last(into_gone).state, "error") << last(into_gone).json;
    EXPECT_NE(last(into_gone).message.value_or("").find("big.bin"), std::string::npos) << last(into_gone).json;
    EXPECT_EQ(names_on_disk(dir_), std::vector<std::string>{"a folder"});
}

// A folder where the server stores files but refuses every renaming (ProFTPD's rules
// for one folder; an SFTP server started with the renaming requests banned): a new
// file still arrives, a file already there is not replaced and stays as it was.
TEST_P(TransferRoundTrip, ADropFolderTakesNewFilesAndRefusesAReplacement) {
    std::string drop;
    ConnParams params = server_.params;
    if (GetParam() == Protocol::sftp) {
        auto port = env("TARROW_SSH_DROP_PORT");
        if (!port) GTEST_SKIP() << "no SFTP drop server (TARROW_SSH_DROP_PORT unset)";
        params.port = static_cast<std::uint16_t>(std::stoi(*port));
        drop = entry_path(dir_, "drop");
    } else {
        auto folder = env("TARROW_FTP_DROP_DIR");
        if (!folder) GTEST_SKIP() << "no FTP drop folder (TARROW_FTP_DROP_DIR unset)";
        drop = entry_path(*folder, fmt::format("{}-{}", protocol_text(GetParam()), ::getpid()));
    }
    ASSERT_TRUE(control_->mkdir(drop));
    worker_params(params);
    write_file(tmp_ / "first.txt", "first version");
    write_file(tmp_ / "second.txt", "second version");
    write_file(tmp_ / "tree/a.txt", "a");
    write_file(tmp_ / "tree/b.txt", "b");
    const std::string target = entry_path(drop, "report.txt");
    std::uint64_t fresh = add(TransferDirection::upload, tmp_ / "first.txt", target);
    std::uint64_t replacing = add(TransferDirection::upload, tmp_ / "second.txt", target);
    std::uint64_t tree = add(TransferDirection::upload, tmp_ / "tree", entry_path(drop, "tree"), true);
    run();
    EXPECT_EQ(last(fresh).state, "done") << last(fresh).json;
    EXPECT_EQ(last(fresh).transferred, 13u) << "sent twice, counted once";
    EXPECT_EQ(last(replacing).state, "error");
    // Refused before the original moved (FTP: the temporary name), or when it was to
    // step aside (SFTP): either way the file there is untouched.
    const std::string refusal = last(replacing).message.value_or("");
    EXPECT_TRUE(refusal.starts_with(target + ": the original was kept; the server refused ") ||
                refusal.starts_with(target + ": not uploaded, and the file there was left as it is; the server "
                                             "refused to replace it: "))
        << last(replacing).json;
    // The server's own refusal, not what the client could not ask.
    if (GetParam() == Protocol::sftp) {
        EXPECT_TRUE(last(replacing).message.value_or("").ends_with(": [SFTP(3)] permission denied")) << last(replacing).json;
    }
    EXPECT_EQ(last(tree).state, "done") << last(tree).json;
    EXPECT_EQ(get_remote(target), "first version");
    EXPECT_EQ(get_remote(entry_path(drop, "tree/a.txt")), "a");
    EXPECT_EQ(get_remote(entry_path(drop, "tree/b.txt")), "b");
    EXPECT_EQ(names_on_disk(drop), (std::vector<std::string>{"report.txt", "tree"})) << "no temporary file is left";
    EXPECT_EQ(names_on_disk(entry_path(drop, "tree")), (std::vector<std::string>{"a.txt", "b.txt"}));
    (void)control_->remove_tree(drop);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TransferRoundTrip,
                         ::testing::Values(Protocol::sftp, Protocol::ftp, Protocol::ftps),
                         [](const auto& info) { return std::string(protocol_text(info.param)); });

}  // namespace
}  // namespace tarrow::transfer_test
