// Throughput of the transfer queue: many small files and one large file, up and down,
// through enqueue_transfer and the session's worker, next to OpenSSH `sftp -b` and
// `curl` moving the same data in the same run.
//
// Both sides are timed alike, connect and login included: ours from the first enqueue
// to the last job's end (the worker connects at its first job), the reference tool's
// whole process. Over SFTP both log in with the same key. The connect and login alone
// are printed too, for each side. SFTP figures are the best of the rounds, ours and
// the reference taking turns at going first; the load average is printed before and
// after.
//
// Usage: transfer_queue [large-file-MiB (default 1024)] [small-file-count (default 1000)]
//                       [rounds (default 1)]
// Servers from the variables the test fixtures print: TARROW_SSH_PORT, TARROW_SSH_USER,
// TARROW_SSH_PASSWORD, TARROW_SSH_KEY_DIR (its id_ed25519 logs both sides in) and
// TARROW_FTP_PORT, TARROW_FTP_USER, TARROW_FTP_PASSWORD.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "load_average.hpp"
#include "lib/app.hpp"
#include "lib/transfers/enqueue_transfer.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tarrow;

namespace {

// Sets the size of the small files on disk and of what InstantRemote reports and delivers, so the
// two stay in step when it changes. The default 1000 files make 4,096,000 bytes each way.
constexpr std::size_t kSmallSize = 4096;

// An empty variable counts as unset, so callers need one test for both.
std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Counts events and wakes the waiter when a transfer ends.
class CountingShell final : public ShellPort {
public:
    // The payload must carry "state", and "message" too when a job fails. Every call counts as an
    // event, but only the three end states count towards ended_ and wake the waiter. The fields
    // change under the mutex because the worker reports from its own thread.
    void emit(const std::string&, const Json& payload) override {
        std::lock_guard lock(mutex_);
        ++events_;
        std::string state = payload.at("state").get<std::string>();
        if (state == "done" || state == "error" || state == "cancelled") {
            ++ended_;
            // Only the first failure is kept. A null message falls back to the state, so a
            // cancelled job without one reads "cancelled".
            if (state != "done" && !failure_)
                failure_ = payload.at("message").is_null() ? state : payload.at("message").get<std::string>();
            changed_.notify_all();
        }
    }
    Result<fs::path> home_dir() const override { return fail("unknown path"); }
    Result<fs::path> app_data_dir() const override { return fail("unknown path"); }

    // The count runs from the construction of the shell, so a shell serves a single run. Jobs that
    // end before this call are not missed: the predicate is checked under the lock before any
    // sleep.
    void wait_ended(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ >= count; });
    }
    std::size_t events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::optional<std::string> failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t events_ = 0, ended_ = 0;
    std::optional<std::string> failure_;
};

struct Target {
    std::string name;  // "sftp" or "ftp"
    ConnParams params;
    ConnectPaths paths;
    std::string remote_base;  // absolute, for our jobs
    std::string relative_base;  // relative to the login folder, for curl
};

// The defaults describe a success, and error means something only when ok is false. Reference
// tools leave events at 0.
struct Timing {
    double seconds = 0;
    std::size_t events = 0;
    bool ok = true;
    std::string error;
};

// One session: jobs through enqueue_transfer, the worker on its own thread.
Timing run_queue(const Target& target, const std::vector<std::pair<std::string, std::string>>& items,
                 TransferDirection direction, Opener opener = open_remote, bool is_dir = false) {
    // The order of declaration matters: locals are destroyed in reverse, so the App, which waits
    // for the worker, goes before the shell that the worker still reports to.
    CountingShell shell;
    App app(shell);
    // The session holds the sending end and the worker the receiving end. The worker can therefore
    // end only once the session is gone, which takes both the erase from the map and the reset at
    // the end.
    auto [sender, receiver] = TransferChannel::make();
    auto session = std::make_shared<Session>();
    session->jobs = std::move(sender);
    Timing timing;
    if (auto started = start_transfer_worker(shell, target.params, target.paths, std::move(receiver), std::move(opener),
                                             app.worker_threads());
        !started)
        return Timing{0, 0, false, started.error()};
    (**app.state().sessions.lock())["s1"] = session;
    // The clock starts after the worker thread is up and the session is registered under the id
    // the jobs name, so neither is part of the time.
    auto start = Clock::now();
    for (const auto& [local, remote] : items) {
        auto id = enqueue_transfer(app.state(), app.shell(), "s1", direction, local, remote, is_dir);
        if (!id) return Timing{0, 0, false, id.error()};
    }
    // One end is awaited per item, not per file: a folder job with 1000 files inside is one item
    // and has one end.
    shell.wait_ended(items.size());
    // Read before the session is dropped, so the logout and the joining of the worker are not
    // counted.
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timing.events = shell.events();
    if (auto failure = shell.failure()) {
        timing.ok = false;
        timing.error = *failure;
    }
    (**app.state().sessions.lock()).erase("s1");
    session.reset();  // the worker logs out and ends; the App waits for it as it goes
    return timing;
}

// A server that answers at once: what is left is the queue's own cost per file
// (enqueue, events, local open/stat/rename, the worker's hand-over).
class InstantRemote final : public Remote {
public:
    Result<std::string> pwd() override { return std::string("/"); }
    Result<Listing> list(const std::string&) override { return fail("not used"); }
    Status mkdir(const std::string&) override { return {}; }
    Status delete_file(const std::string&) override { return {}; }
    Status remove_dir(const std::string&) override { return {}; }
    Status rename(const std::string&, const std::string&) override { return {}; }
    // The same figure for every path, equal to what download() hands over, so size and data agree.
    std::optional<std::uint64_t> size(const std::string&) override { return kSmallSize; }
    // Hands the whole file to the writer in one call and then reports progress once. The data is
    // static, so building it is not paid again for each file. A progress callback that returns
    // false means cancel.
    Status download(const std::string&, const Writer& writer, const Progress& progress) override {
        static const std::string data(kSmallSize, 'x');
        TRY_VOID(writer(std::span<const char>(data.data(), data.size())));
        return progress(data.size()) ? Status{} : fail(kCancelled);
    }
    // Reads the source until the reader returns 0 and drops the bytes, so the local reading stays
    // in the measured cost. Progress gets the size of each chunk, not a running total.
    Status upload(const Reader& reader, const std::string&, const Progress& progress, const Rewind& = {}) override {
        std::vector<char> buf(kChunkSize);
        for (;;) {
            std::size_t n = TRY(reader(std::span<char>(buf)));
            if (n == 0) return {};
            if (!progress(n)) return fail(kCancelled);
        }
    }
    bool alive() override { return true; }
    void close() override {}
    std::optional<std::string> welcome() override { return std::nullopt; }
};

// std::system returns only when the command has ended, so the time covers the shell, the start of
// the tool, its login and its exit. Any status other than 0 makes the Timing a failure.
Timing run_command(const std::string& command) {
    auto start = Clock::now();
    int status = std::system(command.c_str());
    Timing timing;
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timing.ok = status == 0;
    if (!timing.ok) timing.error = fmt::format("exit status {}", status);
    return timing;
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so each one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Turns both times into rates over the same amount, and a ratio above 1 means ours was faster. For
// 1000 files, 2 s against 4 s gives 500.0 and 250.0 files/s and a ratio of 2.00. A reference that
// failed gets its error in place of rate and ratio.
void report(const std::string& label, double amount, const char* unit, const Timing& ours, const std::string& tool,
            const Timing& theirs) {
    // A run that ended before its clock started has 0 seconds, and its rate is given as 0 instead
    // of dividing by zero.
    auto rate = [&](const Timing& t) { return t.seconds > 0 ? amount / t.seconds : 0.0; };
    std::string line = fmt::format("{:<22} tarrow {:>9.1f} {} ({:.2f} s, {} events)", label, rate(ours), unit,
                                   ours.seconds, ours.events);
    if (!ours.ok) line = fmt::format("{:<22} tarrow FAILED: {}", label, ours.error);
    if (theirs.ok)
        line += fmt::format(" | {} {:>9.1f} {} ({:.2f} s) | ratio {:.2f}", tool, rate(theirs), unit, theirs.seconds,
                            rate(theirs) > 0 ? rate(ours) / rate(theirs) : 0.0);
    else
        line += fmt::format(" | {} not measured: {}", tool, theirs.error);
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

// Fills the file from one 1 MiB block, written repeatedly and cut short at the end: 2.5 MiB takes
// two full writes and a half one. Files of equal size have equal content, and size 0 leaves an
// empty file.
void write_pattern(const fs::path& path, std::uint64_t size) {
    std::string block(1 << 20, '\0');
    // The product alone would repeat every 256 bytes; the shifted index changes the pattern every
    // 512. Bytes 0 and 256 are both 7, while byte 512 is 6.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) ^ (i >> 9));
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        // The minimum is taken in 64 bits and narrowed afterwards, when it is at most the block
        // size, so a large remainder is not cut off.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Reads the server from the environment, proves that a login works and prepares the remote
// folders. Any failure prints its reason and returns nothing, and main then skips this protocol
// and goes on with the next.
std::optional<Target> make_target(const std::string& name, const fs::path& tmp) {
    std::string prefix = name == "sftp" ? "TARROW_SSH_" : "TARROW_FTP_";
    auto port = env(prefix + "PORT"), user = env(prefix + "USER"), password = env(prefix + "PASSWORD");
    // All three are required, the password even when the key below takes its place.
    if (!port || !user || !password) {
        fmt::print("{}: skipped ({}PORT/USER/PASSWORD not set)\n", name, prefix);
        return std::nullopt;
    }
    Target target;
    target.name = name;
    target.params.protocol = name == "sftp" ? Protocol::sftp : Protocol::ftp;
    target.params.host = "127.0.0.1";
    target.params.port = static_cast<std::uint16_t>(std::stoi(*port));
    target.params.user = *user;
    target.params.password = *password;
    if (auto keys = env("TARROW_SSH_KEY_DIR"); keys && name == "sftp") {
        // The same login as the reference tool's.
        target.params.password.clear();
        target.params.key_path = *keys + "/id_ed25519";
    }
    // The file lies in this run's new temporary folder, so no host key is known at the first
    // connection. That is why the unknown-key answer below is expected over SFTP.
    target.paths.known_hosts_path = tmp / ("known_hosts_" + name);
    target.paths.home_dir = tmp;
    auto remote = open_remote(target.params, target.paths);
    // The key to accept is whatever follows the last bar of the error: "HOSTKEY_UNKNOWN|a|b" would
    // give "b". It is set on a copy, so later connections with target.params carry no such field
    // and depend on the known-hosts file instead.
    if (!remote && remote.error().starts_with("HOSTKEY_UNKNOWN|")) {
        ConnParams trusting = target.params;
        trusting.trust_host_key = remote.error().substr(remote.error().rfind('|') + 1);
        remote = open_remote(trusting, target.paths);
    }
    if (!remote) {
        fmt::print("{}: cannot connect: {}\n", name, remote.error());
        return std::nullopt;
    }
    auto home = (*remote)->pwd();
    if (!home) {
        fmt::print("{}: pwd failed: {}\n", name, home.error());
        return std::nullopt;
    }
    // The process id keeps runs apart on a shared server: process 4321 works in tarrow-bench-4321.
    target.relative_base = fmt::format("tarrow-bench-{}", ::getpid());
    target.remote_base = entry_path(*home, target.relative_base);
    (void)(*remote)->remove_tree(target.remote_base);
    // The empty suffix comes first because the base folder must exist before the two inside it.
    // The results are ignored.
    for (const char* sub : {"", "/ours", "/ref"}) (void)(*remote)->mkdir(target.remote_base + sub);
    (*remote)->close();
    return target;
}

// Opens a connection of its own, since make_target closed the one it used. If that fails the
// folder stays on the server and nothing is reported.
void clean_remote(const Target& target) {
    auto remote = open_remote(target.params, target.paths);
    if (!remote) return;
    (void)(*remote)->remove_tree(target.remote_base);
    (*remote)->close();
}

// BatchMode makes a refused key fail at once instead of waiting at a password prompt. The
// /dev/null hosts file keeps the user's own known hosts out of it. Listings go to /dev/null while
// errors still reach the terminal. In -b mode sftp stops at a failed command with a non-zero
// status, which run_command turns into a failure.
std::string sftp_command(const Target& target, const fs::path& batch) {
    auto keys = env("TARROW_SSH_KEY_DIR");
    return fmt::format(
        "sftp -q -b {} -P {} -i {} -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o LogLevel=ERROR {}@127.0.0.1 >/dev/null",
        quote(batch.string()), target.params.port, quote(keys.value_or("") + "/id_ed25519"),
        target.params.user);
}

// One curl process works through every transfer in the config file, so it can reuse its connection
// as our worker does, instead of logging in per file.
std::string curl_command(const Target& target, const fs::path& config) {
    return fmt::format("curl -s -S --fail -u {} -K {}", quote(target.params.user + ":" + target.params.password),
                       quote(config.string()));
}

std::string ftp_url(const Target& target, const std::string& rel) {
    return fmt::format("ftp://127.0.0.1:{}/{}", target.params.port, rel);
}

// The FTP measures, once each.
void bench_ftp(const Target& target, const fs::path& tmp, std::size_t small_count, std::uint64_t large_size) {
    const std::string tool = "curl";
    fs::path work = tmp / target.name;
    fs::create_directories(work / "small");
    fs::create_directories(work / "ours-back");
    fs::create_directories(work / "ref-back");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < small_count; ++i) {
        // Zero-padded to five digits, so file 7 is f00007.bin.
        names.push_back(fmt::format("f{:05}.bin", i));
        write_pattern(work / "small" / names.back(), kSmallSize);
    }

    // Small files, one queued transfer each, as the page queues a selection.
    std::vector<std::pair<std::string, std::string>> up, down;
    for (const std::string& name : names) {
        // Pairs are local first and remote second in both directions. The downloads name the
        // remote files that the uploads create, so the upload run has to come first.
        up.emplace_back((work / "small" / name).string(), target.remote_base + "/ours/" + name);
        down.emplace_back((work / "ours-back" / name).string(), target.remote_base + "/ours/" + name);
    }
    Timing ours_up = run_queue(target, up, TransferDirection::upload);
    Timing ours_down = run_queue(target, down, TransferDirection::download);

    Timing ref_up, ref_down;
    {
        std::ofstream put(work / "put.curl"), get(work / "get.curl");
        for (const std::string& name : names) {
            put << fmt::format("url = \"{}\"\nupload-file = \"{}\"\n", ftp_url(target, target.relative_base + "/ref/" + name),
                               (work / "small" / name).string());
            get << fmt::format("url = \"{}\"\noutput = \"{}\"\n", ftp_url(target, target.relative_base + "/ref/" + name),
                               (work / "ref-back" / name).string());
        }
        // Closed here, not at the end of the block, so that the buffered lines are on disk before
        // curl reads them.
        put.close();
        get.close();
        ref_up = run_command(curl_command(target, work / "put.curl"));
        ref_down = run_command(curl_command(target, work / "get.curl"));
    }
    // Ignores the address and connects to nothing, so the two runs below take the same path
    // through run_queue with the network and the server left out.
    Opener instant = [](const ConnParams&, const ConnectPaths&, Interrupt*) -> Result<std::unique_ptr<Remote>> {
        return std::unique_ptr<Remote>(std::make_unique<InstantRemote>());
    };
    Timing queue_up = run_queue(target, up, TransferDirection::upload, instant);
    Timing queue_down = run_queue(target, down, TransferDirection::download, instant);
    // Microseconds per file: 0.5 s for 1000 files is 500. Over the real server this includes each
    // file's share of the connect and login.
    auto per_file = [&](const Timing& t) { return t.seconds * 1e6 / static_cast<double>(small_count); };
    fmt::print("{:<22} queue alone (instant server): up {:.1f} us/file, down {:.1f} us/file; "
               "over {}: up {:.1f} us/file, down {:.1f} us/file\n",
               target.name + " per-file cost", per_file(queue_up), per_file(queue_down), target.name,
               per_file(ours_up), per_file(ours_down));
    report(target.name + " small up", static_cast<double>(small_count), "files/s", ours_up, tool, ref_up);
    report(target.name + " small down", static_cast<double>(small_count), "files/s", ours_down, tool, ref_down);

    fs::remove_all(work / "small");
    fs::remove_all(work / "ours-back");
    fs::remove_all(work / "ref-back");

    // One large file.
    fs::path large = work / "large.bin";
    write_pattern(large, large_size);
    // Decimal megabytes, while the size is given in MiB: 1024 MiB is reported as 1073.7 MB.
    const double mb = static_cast<double>(large_size) / 1e6;
    Timing big_up = run_queue(target, {{large.string(), target.remote_base + "/ours/large.bin"}}, TransferDirection::upload);
    Timing big_down = run_queue(target, {{(work / "large-ours.bin").string(), target.remote_base + "/ours/large.bin"}},
                                TransferDirection::download);
    // Removed before the reference downloads its copy, so the disk here holds the source and at
    // most one downloaded copy at a time.
    fs::remove(work / "large-ours.bin");
    Timing big_ref_up, big_ref_down;
    {
        std::string url = ftp_url(target, target.relative_base + "/ref/large.bin");
        std::string user = quote(target.params.user + ":" + target.params.password);
        big_ref_up = run_command(fmt::format("curl -s -S --fail -u {} -T {} {}", user, quote(large.string()), quote(url)));
        big_ref_down = run_command(fmt::format("curl -s -S --fail -u {} -o {} {}", user, quote((work / "large-ref.bin").string()), quote(url)));
    }
    fs::remove(work / "large-ref.bin");
    fs::remove(large);
    report(target.name + " large up", mb, "MB/s", big_up, tool, big_ref_up);
    report(target.name + " large down", mb, "MB/s", big_down, tool, big_ref_down);
}

// The best of the rounds for one measure, ours and the reference side by side.
struct Pair {
    // Both start as failures, so the first result of either kind replaces "not run".
    Timing ours{1e300, 0, false, "not run"}, ref{1e300, 0, false, "not run"};
    void keep(Timing& best, Timing t) {
        // A success replaces a failure or a slower success; a failure replaces only another
        // failure. A failed run, then 2.0 s, 1.5 s and another failure leave 1.5 s. When every
        // round fails, the last error is the one shown.
        if (t.ok ? (!best.ok || t.seconds < best.seconds) : !best.ok) best = std::move(t);
    }
    // Every other round the reference goes first, so that a place in the round (what
    // ran before it, a busy moment) favours neither side.
    template <class Ours, class Ref>
    void round(int n, Ours ours_fn, Ref ref_fn) {
        // Even rounds start with ours, so a single round has ours first and only an even number of
        // rounds balances the order.
        if (n % 2 == 0) {
            keep(ours, ours_fn());
            keep(ref, ref_fn());
        } else {
            keep(ref, ref_fn());
            keep(ours, ours_fn());
        }
    }
};

// Empties a folder the server keeps on this machine (the fixture's), leaving the folder.
void empty_folder(const fs::path& dir) {
    // With the error code a folder that does not exist gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

// The SFTP measures, every one in every round.
void bench_sftp(const Target& target, const fs::path& tmp, std::size_t small_count, std::uint64_t large_size,
                int rounds) {
    const std::string tool = "sftp -b";
    // Checked before any files are written, because sftp runs in batch mode here and could not ask
    // for a password.
    if (!env("TARROW_SSH_KEY_DIR")) {
        fmt::print("sftp: skipped (TARROW_SSH_KEY_DIR not set; both sides log in with its key)\n");
        return;
    }
    fs::path work = tmp / target.name;
    fs::create_directories(work / "small");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < small_count; ++i) {
        names.push_back(fmt::format("f{:05}.bin", i));
        write_pattern(work / "small" / names.back(), kSmallSize);
    }
    fs::path large = work / "large.bin";
    write_pattern(large, large_size);
    const std::string base = target.remote_base;
    auto sftp_batch = [&](const std::string& file, const std::string& lines) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the batch file before sftp opens it.
        std::ofstream(work / file) << lines;
        return run_command(sftp_command(target, work / file));
    };
    auto fresh_local = [&](const fs::path& dir) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    };

    std::vector<std::pair<std::string, std::string>> up, down;
    for (const std::string& name : names) {
        up.emplace_back((work / "small" / name).string(), base + "/ours/" + name);
        down.emplace_back((work / "ours-back" / name).string(), base + "/ours/" + name);
    }
    // Both end in "small" because put -r creates a folder named after its source inside ref-tree.
    // Our folder job is given the full destination, so both trees have the same layout.
    const std::string ours_tree = base + "/ours-tree/small", ref_tree = base + "/ref-tree/small";
    // Works on the server's folder directly, as the server shares this machine's disk. The owner
    // is copied from the base folder so that the login user can write there even if the benchmark
    // runs as someone else. A failure is only printed, and the other measures still run.
    if (std::system(fmt::format("mkdir -p {0}/ours-tree {0}/ref-tree && chown --reference={0} {0}/ours-tree {0}/ref-tree",
                                quote(base)).c_str()) != 0)
        fmt::print("sftp: cannot make the folder jobs' folders\n");

    // Declared outside the loop so that the best times last over the rounds. Within a round the
    // order is fixed: each download reads what the upload before it left on the server.
    Pair connect, small_up, small_down, tree_up_new, tree_up_replacing, tree_down, scp_tree_down, big_up, big_down;
    const std::string before = bench::load_average();
    for (int n = 0; n < rounds; ++n) {
        // Connect and login alone: ours opens and closes a connection as the worker does.
        connect.round(
            n,
            [&] {
                auto start = Clock::now();
                auto remote = open_remote(target.params, target.paths);
                // The time is taken as this is built, before close(), so ours leaves the
                // disconnect out.
                Timing t{std::chrono::duration<double>(Clock::now() - start).count(), 0, remote.has_value(),
                         remote ? "" : remote.error()};
                if (remote) (*remote)->close();
                return t;
            },
            [&] { return sftp_batch("empty.batch", ""); });
        // Small files, one queued transfer each, as the page queues a selection: new files.
        small_up.round(
            n,
            [&] {
                // Clearing is not timed, here or in the other lambdas: run_queue and run_command
                // start their clocks only once called.
                empty_folder(base + "/ours");
                return run_queue(target, up, TransferDirection::upload);
            },
            [&] {
                empty_folder(base + "/ref");
                return sftp_batch("put.batch", fmt::format("put {}/* {}/ref/\n", (work / "small").string(), base));
            });
        small_down.round(
            n,
            [&] {
                fresh_local(work / "ours-back");
                return run_queue(target, down, TransferDirection::download);
            },
            [&] {
                fresh_local(work / "ref-back");
                return sftp_batch("get.batch", fmt::format("get {}/ref/* {}/\n", base, (work / "ref-back").string()));
            });
        // The same files as one folder job against `put -r`: new files, then all of them
        // replaced.
        auto ours_tree_up = [&] {
            // The opener is spelled out only to reach the last argument, which marks the item as a
            // folder.
            return run_queue(target, {{(work / "small").string(), ours_tree}}, TransferDirection::upload, open_remote,
                             true);
        };
        auto ref_tree_up = [&] {
            // The two directory changes let put -r name the bare folder "small", which then lands
            // as ref-tree/small.
            return sftp_batch("putr.batch", fmt::format("lcd {}\ncd {}/ref-tree\nput -r small\n", work.string(), base));
        };
        tree_up_new.round(
            n,
            [&] {
                fs::remove_all(ours_tree);
                return ours_tree_up();
            },
            [&] {
                fs::remove_all(ref_tree);
                return ref_tree_up();
            });
        // Nothing is removed first, so this has to follow tree_up_new directly: both trees are
        // complete by then and every file is replaced.
        tree_up_replacing.round(n, ours_tree_up, ref_tree_up);
        auto ours_tree_down = [&] {
            fs::remove_all(work / "ours-tree");
            return run_queue(target, {{(work / "ours-tree").string(), ours_tree}}, TransferDirection::download,
                             open_remote, true);
        };
        tree_down.round(n, ours_tree_down, [&] {
            fs::remove_all(work / "ref-tree");
            return sftp_batch("getr.batch", fmt::format("get -r {} {}\n", ref_tree, (work / "ref-tree").string()));
        });
        scp_tree_down.round(n, ours_tree_down, [&] {
            // Needed for the layout too: given a destination that exists, scp -r would put the
            // copy inside it, as ref-tree/small.
            fs::remove_all(work / "ref-tree");
            return run_command(fmt::format(
                "scp -q -r -P {} -i {} -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                "-o LogLevel=ERROR {}@127.0.0.1:{} {}",
                target.params.port, quote(*env("TARROW_SSH_KEY_DIR") + "/id_ed25519"), target.params.user,
                quote(ref_tree), quote((work / "ref-tree").string())));
        });
        // One large file: up (new) and down.
        big_up.round(
            n,
            [&] {
                // Makes the upload create a new file each round. In the first round there is
                // nothing to remove, which is no error.
                fs::remove(base + "/ours/large.bin");
                return run_queue(target, {{large.string(), base + "/ours/large.bin"}}, TransferDirection::upload);
            },
            [&] {
                fs::remove(base + "/ref/large.bin");
                return sftp_batch("put1.batch", fmt::format("put {} {}/ref/large.bin\n", large.string(), base));
            });
        big_down.round(
            n,
            [&] {
                fs::remove(work / "large-ours.bin");
                return run_queue(target, {{(work / "large-ours.bin").string(), base + "/ours/large.bin"}},
                                 TransferDirection::download);
            },
            [&] {
                fs::remove(work / "large-ref.bin");
                return sftp_batch("get1.batch",
                                  fmt::format("get {}/ref/large.bin {}\n", base, (work / "large-ref.bin").string()));
            });
    }
    const std::string after = bench::load_average();

    fmt::print("sftp: best of {} rounds, each side timed from its start to its last file's end, connect and login "
               "(key) included\n",
               rounds);
    const double files = static_cast<double>(small_count), mb = static_cast<double>(large_size) / 1e6;
    // The amount is one login, so the figure is logins per second: 0.05 s shows as 20.0 /s.
    report("sftp connect+login", 1, "/s", connect.ours, tool + " (empty batch)", connect.ref);
    report("sftp small up", files, "files/s", small_up.ours, tool, small_up.ref);
    report("sftp small down", files, "files/s", small_down.ours, tool, small_down.ref);
    report("sftp folder up, new", files, "files/s", tree_up_new.ours, "sftp put -r", tree_up_new.ref);
    report("sftp folder up, repl.", files, "files/s", tree_up_replacing.ours, "sftp put -r", tree_up_replacing.ref);
    report("sftp folder down", files, "files/s", tree_down.ours, "sftp get -r", tree_down.ref);
    // Ours is measured afresh for this pair, so its figure can differ from the line above although
    // the job is the same.
    report("sftp folder down", files, "files/s", scp_tree_down.ours, "scp -r", scp_tree_down.ref);
    report("sftp large up", mb, "MB/s", big_up.ours, tool, big_up.ref);
    report("sftp large down", mb, "MB/s", big_down.ours, tool, big_down.ref);
    fmt::print("load average before and after: {} / {}\n", before, after);
    fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t large_mib = argc > 1 ? std::stoull(argv[1]) : 1024;
    std::size_t small_count = argc > 2 ? std::stoull(argv[2]) : 1000;
    // At least one round, so 0 or a negative number still measures everything once.
    const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 1;
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
    // name only after the call.
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path tmp = pattern;
    fmt::print("transfer_queue: {} files of {} bytes, one file of {} MiB\n", small_count, kSmallSize, large_mib);
    for (const char* name : {"sftp", "ftp"}) {
        auto target = make_target(name, tmp);
        // A protocol that is not set up or not reachable does not stop the other one, and the exit
        // status stays 0.
        if (!target) continue;
        if (target->name == "sftp")
            bench_sftp(*target, tmp, small_count, large_mib * 1024 * 1024, rounds);
        else
            bench_ftp(*target, tmp, small_count, large_mib * 1024 * 1024);
        // Has to run before the temporary folder is removed, because its connection reads the
        // known-hosts file kept there.
        clean_remote(*target);
    }
    fs::remove_all(tmp);
    return 0;
}
