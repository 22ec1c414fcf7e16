// Throughput of the transfer queue: many small files and one large file, up and down,
// through enqueue_transfer and the session's worker, next to OpenSSH `sftp -b` and
// `curl` moving the same data in the same run.
//
// Usage: transfer_queue [large-file-MiB (default 1024)] [small-file-count (default 1000)]
// Servers from the variables the test fixtures print: TARROW_SSH_PORT, TARROW_SSH_USER,
// TARROW_SSH_PASSWORD, TARROW_SSH_KEY_DIR (its id_ed25519 logs `sftp` in) and
// TARROW_FTP_PORT, TARROW_FTP_USER, TARROW_FTP_PASSWORD.
#include <stdlib.h>
#include <unistd.h>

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

#include "lib/app.hpp"
#include "lib/transfers/enqueue_transfer.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tarrow;

namespace {

constexpr std::size_t kSmallSize = 4096;

std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Counts events and wakes the waiter when a transfer ends.
class CountingShell final : public ShellPort {
public:
    void emit(const std::string&, const Json& payload) override {
        std::lock_guard lock(mutex_);
        ++events_;
        std::string state = payload.at("state").get<std::string>();
        if (state == "done" || state == "error" || state == "cancelled") {
            ++ended_;
            if (state != "done" && !failure_)
                failure_ = payload.at("message").is_null() ? state : payload.at("message").get<std::string>();
            changed_.notify_all();
        }
    }
    Result<fs::path> home_dir() const override { return fail("unknown path"); }
    Result<fs::path> app_data_dir() const override { return fail("unknown path"); }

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

struct Timing {
    double seconds = 0;
    std::size_t events = 0;
    bool ok = true;
    std::string error;
};

// One session: jobs through enqueue_transfer, the worker on its own thread.
Timing run_queue(const Target& target, const std::vector<std::pair<std::string, std::string>>& items,
                 TransferDirection direction, Opener opener = open_remote, bool is_dir = false) {
    CountingShell shell;
    App app(shell);
    auto [sender, receiver] = TransferChannel::make();
    auto session = std::make_shared<Session>();
    session->jobs = std::move(sender);
    Timing timing;
    if (auto started = start_transfer_worker(shell, target.params, target.paths, std::move(receiver), std::move(opener),
                                             app.worker_threads());
        !started)
        return Timing{0, 0, false, started.error()};
    (**app.state().sessions.lock())["s1"] = session;
    auto start = Clock::now();
    for (const auto& [local, remote] : items) {
        auto id = enqueue_transfer(app.state(), app.shell(), "s1", direction, local, remote, is_dir);
        if (!id) return Timing{0, 0, false, id.error()};
    }
    shell.wait_ended(items.size());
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
    std::optional<std::uint64_t> size(const std::string&) override { return kSmallSize; }
    Status download(const std::string&, const Writer& writer, const Progress& progress) override {
        static const std::string data(kSmallSize, 'x');
        TRY_VOID(writer(std::span<const char>(data.data(), data.size())));
        return progress(data.size()) ? Status{} : fail(kCancelled);
    }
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

Timing run_command(const std::string& command) {
    auto start = Clock::now();
    int status = std::system(command.c_str());
    Timing timing;
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timing.ok = status == 0;
    if (!timing.ok) timing.error = fmt::format("exit status {}", status);
    return timing;
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void report(const std::string& label, double amount, const char* unit, const Timing& ours, const std::string& tool,
            const Timing& theirs) {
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

void write_pattern(const fs::path& path, std::uint64_t size) {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) ^ (i >> 9));
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

std::optional<Target> make_target(const std::string& name, const fs::path& tmp) {
    std::string prefix = name == "sftp" ? "TARROW_SSH_" : "TARROW_FTP_";
    auto port = env(prefix + "PORT"), user = env(prefix + "USER"), password = env(prefix + "PASSWORD");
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
    target.paths.known_hosts_path = tmp / ("known_hosts_" + name);
    target.paths.home_dir = tmp;
    auto remote = open_remote(target.params, target.paths);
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
    target.relative_base = fmt::format("tarrow-bench-{}", ::getpid());
    target.remote_base = entry_path(*home, target.relative_base);
    (void)(*remote)->remove_tree(target.remote_base);
    for (const char* sub : {"", "/ours", "/ref"}) (void)(*remote)->mkdir(target.remote_base + sub);
    (*remote)->close();
    return target;
}

void clean_remote(const Target& target) {
    auto remote = open_remote(target.params, target.paths);
    if (!remote) return;
    (void)(*remote)->remove_tree(target.remote_base);
    (*remote)->close();
}

std::string sftp_command(const Target& target, const fs::path& batch) {
    auto keys = env("TARROW_SSH_KEY_DIR");
    return fmt::format(
        "sftp -q -b {} -P {} -i {} -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o LogLevel=ERROR {}@127.0.0.1 >/dev/null",
        quote(batch.string()), target.params.port, quote(keys.value_or("") + "/id_ed25519"),
        target.params.user);
}

std::string curl_command(const Target& target, const fs::path& config) {
    return fmt::format("curl -s -S --fail -u {} -K {}", quote(target.params.user + ":" + target.params.password),
                       quote(config.string()));
}

std::string ftp_url(const Target& target, const std::string& rel) {
    return fmt::format("ftp://127.0.0.1:{}/{}", target.params.port, rel);
}

void bench(const Target& target, const fs::path& tmp, std::size_t small_count, std::uint64_t large_size) {
    const bool sftp = target.name == "sftp";
    const std::string tool = sftp ? "sftp -b" : "curl";
    if (sftp && !env("TARROW_SSH_KEY_DIR")) fmt::print("sftp: TARROW_SSH_KEY_DIR not set; `sftp -b` cannot log in\n");
    fs::path work = tmp / target.name;
    fs::create_directories(work / "small");
    fs::create_directories(work / "ours-back");
    fs::create_directories(work / "ref-back");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < small_count; ++i) {
        names.push_back(fmt::format("f{:05}.bin", i));
        write_pattern(work / "small" / names.back(), kSmallSize);
    }

    // Small files, one queued transfer each, as the page queues a selection.
    std::vector<std::pair<std::string, std::string>> up, down;
    for (const std::string& name : names) {
        up.emplace_back((work / "small" / name).string(), target.remote_base + "/ours/" + name);
        down.emplace_back((work / "ours-back" / name).string(), target.remote_base + "/ours/" + name);
    }
    Timing ours_up = run_queue(target, up, TransferDirection::upload);
    Timing ours_down = run_queue(target, down, TransferDirection::download);

    Timing ref_up, ref_down;
    if (sftp) {
        std::ofstream(work / "put.batch") << fmt::format("put {}/* {}/ref/\n", (work / "small").string(), target.remote_base);
        std::ofstream(work / "get.batch") << fmt::format("get {}/ref/* {}/\n", target.remote_base, (work / "ref-back").string());
        ref_up = run_command(sftp_command(target, work / "put.batch"));
        ref_down = run_command(sftp_command(target, work / "get.batch"));
    } else {
        std::ofstream put(work / "put.curl"), get(work / "get.curl");
        for (const std::string& name : names) {
            put << fmt::format("url = \"{}\"\nupload-file = \"{}\"\n", ftp_url(target, target.relative_base + "/ref/" + name),
                               (work / "small" / name).string());
            get << fmt::format("url = \"{}\"\noutput = \"{}\"\n", ftp_url(target, target.relative_base + "/ref/" + name),
                               (work / "ref-back" / name).string());
        }
        put.close();
        get.close();
        ref_up = run_command(curl_command(target, work / "put.curl"));
        ref_down = run_command(curl_command(target, work / "get.curl"));
    }
    Opener instant = [](const ConnParams&, const ConnectPaths&) -> Result<std::unique_ptr<Remote>> {
        return std::unique_ptr<Remote>(std::make_unique<InstantRemote>());
    };
    Timing queue_up = run_queue(target, up, TransferDirection::upload, instant);
    Timing queue_down = run_queue(target, down, TransferDirection::download, instant);
    auto per_file = [&](const Timing& t) { return t.seconds * 1e6 / static_cast<double>(small_count); };
    fmt::print("{:<22} queue alone (instant server): up {:.1f} us/file, down {:.1f} us/file; "
               "over {}: up {:.1f} us/file, down {:.1f} us/file\n",
               target.name + " per-file cost", per_file(queue_up), per_file(queue_down), target.name,
               per_file(ours_up), per_file(ours_down));
    report(target.name + " small up", static_cast<double>(small_count), "files/s", ours_up, tool, ref_up);
    report(target.name + " small down", static_cast<double>(small_count), "files/s", ours_down, tool, ref_down);

    // The same files as one folder job, against the reference tools' recursive get.
    if (sftp) {
        fs::path ours_tree = work / "ours-tree", ref_tree = work / "ref-tree";
        Timing tree_down = run_queue(target, {{ours_tree.string(), target.remote_base + "/ours"}},
                                     TransferDirection::download, open_remote, true);
        std::ofstream(work / "getr.batch") << fmt::format("get -r {}/ref {}\n", target.remote_base, ref_tree.string());
        Timing ref_tree_down = run_command(sftp_command(target, work / "getr.batch"));
        fs::remove_all(ref_tree);
        auto keys = env("TARROW_SSH_KEY_DIR");
        Timing scp_tree_down = run_command(fmt::format(
            "scp -q -r -P {} -i {} -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
            "-o LogLevel=ERROR {}@127.0.0.1:{}/ref {}",
            target.params.port, quote(keys.value_or("") + "/id_ed25519"), target.params.user,
            quote(target.remote_base), quote(ref_tree.string())));
        report(target.name + " folder down", static_cast<double>(small_count), "files/s", tree_down, "sftp -r",
               ref_tree_down);
        report(target.name + " folder down", static_cast<double>(small_count), "files/s", tree_down, "scp -r",
               scp_tree_down);
        fs::remove_all(ours_tree);
        fs::remove_all(ref_tree);
    }
    fs::remove_all(work / "small");
    fs::remove_all(work / "ours-back");
    fs::remove_all(work / "ref-back");

    // One large file.
    fs::path large = work / "large.bin";
    write_pattern(large, large_size);
    const double mb = static_cast<double>(large_size) / 1e6;
    Timing big_up = run_queue(target, {{large.string(), target.remote_base + "/ours/large.bin"}}, TransferDirection::upload);
    Timing big_down = run_queue(target, {{(work / "large-ours.bin").string(), target.remote_base + "/ours/large.bin"}},
                                TransferDirection::download);
    fs::remove(work / "large-ours.bin");
    Timing big_ref_up, big_ref_down;
    if (sftp) {
        std::ofstream(work / "put1.batch") << fmt::format("put {} {}/ref/large.bin\n", large.string(), target.remote_base);
        std::ofstream(work / "get1.batch") << fmt::format("get {}/ref/large.bin {}\n", target.remote_base, (work / "large-ref.bin").string());
        big_ref_up = run_command(sftp_command(target, work / "put1.batch"));
        big_ref_down = run_command(sftp_command(target, work / "get1.batch"));
    } else {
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

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t large_mib = argc > 1 ? std::stoull(argv[1]) : 1024;
    std::size_t small_count = argc > 2 ? std::stoull(argv[2]) : 1000;
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path tmp = pattern;
    fmt::print("transfer_queue: {} files of {} bytes, one file of {} MiB\n", small_count, kSmallSize, large_mib);
    for (const char* name : {"sftp", "ftp"}) {
        auto target = make_target(name, tmp);
        if (!target) continue;
        bench(*target, tmp, small_count, large_mib * 1024 * 1024);
        clean_remote(*target);
    }
    fs::remove_all(tmp);
    return 0;
}
