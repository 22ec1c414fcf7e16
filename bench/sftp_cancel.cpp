// How quickly SftpRemote stops a transfer it is told to cancel, how much crosses
// the link after that, and how far an upload's progress trails what the server
// holds. Run it on plain loopback and inside a network namespace whose `lo` is
// shaped (tc tbf) to see a slow link:
//
//   sftp_cancel [file MiB, default 64] [seconds before the cancel, default 3]
//
// Needs the sshd fixture's variables (TARROW_SSH_*) and must run as root on the
// machine that holds the server's files; the server may sit in the same
// namespace only.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sftp/connect_sftp.hpp"
#include "sftp/known_hosts.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Bytes through this namespace's loopback device, both directions: a true count
// only where nothing else talks over it (the shaped namespace).
std::uint64_t lo_bytes() {
    std::uint64_t total = 0;
    for (const char* f : {"/sys/class/net/lo/statistics/rx_bytes", "/sys/class/net/lo/statistics/tx_bytes"}) {
        std::uint64_t v = 0;
        std::ifstream(f) >> v;
        total += v;
    }
    return total / 2;  // every loopback byte is counted once sent and once received
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void make_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block) w = gen();
        std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 64) << 20;
    const double after = argc > 2 ? std::stod(argv[2]) : 3.0;
    if (env("TARROW_SSH_PORT").empty()) {
        std::fprintf(stderr, "start the sshd fixture and export its variables first\n");
        return 1;
    }
    const std::string host = env("TARROW_SSH_HOST");
    const auto port = static_cast<std::uint16_t>(std::stoi(env("TARROW_SSH_PORT")));
    const std::string user = env("TARROW_SSH_USER");
    fs::path work = fs::path(env("TARROW_SSH_ROOT")) / ("cancel-" + std::to_string(::getpid()));
    fs::create_directories(work);
    if (passwd* pw = ::getpwnam(user.c_str()))
        if (::chown(work.c_str(), pw->pw_uid, pw->pw_gid) != 0) return 1;
    make_file(work / "big", size);
    std::ofstream(work / "small") << "still in step";

    fs::path known = fs::temp_directory_path() / ("tarrow-cancel-known-" + std::to_string(::getpid()));
    std::string pub;
    {
        std::ifstream in(fs::path(env("TARROW_SSH_HOST_KEYS")) / "host_ed25519_key.pub");
        std::string type, key;
        in >> type >> key;
        pub = type + " " + key;
    }
    std::ofstream(known) << tarrow::known_host_name(host, port) << " " << pub << "\n";
    tarrow::ConnParams params;
    params.protocol = tarrow::Protocol::sftp;
    params.host = host;
    params.port = port;
    params.user = user;
    params.key_path = (fs::path(env("TARROW_SSH_KEY_DIR")) / "id_ed25519").string();
    tarrow::ConnectPaths paths;
    paths.known_hosts_path = known;
    auto remote = tarrow::connect_sftp(params, paths);
    fs::remove(known);
    if (!remote) {
        std::fprintf(stderr, "connect: %s\n", remote.error().c_str());
        return 1;
    }

    auto in_step = [&] {
        std::string got;
        auto r = (*remote)->download(
            (work / "small").string(),
            [&](std::span<const char> b) -> tarrow::Status {
                got.append(b.data(), b.size());
                return {};
            },
            [](std::uint64_t) { return true; });
        return r && got == "still in step";
    };

    // Download, cancelled `after` seconds in.
    {
        std::uint64_t moved = 0, lo_at_cancel = 0;
        Clock::time_point start = Clock::now(), cancelled_at{};
        auto r = (*remote)->download(
            (work / "big").string(), [](std::span<const char>) -> tarrow::Status { return {}; },
            [&](std::uint64_t n) {
                moved += n;
                if (since(start) < after) return true;
                cancelled_at = Clock::now();
                lo_at_cancel = lo_bytes();
                return false;
            });
        double stop = since(cancelled_at);
        std::uint64_t crossed = lo_bytes() - lo_at_cancel;
        bool ok = !r && r.error() == "Cancelled";
        std::printf("download: %.2f MB/s before the cancel; \"Cancelled\" %.3f s after it, %.2f MB crossed "
                    "the link meanwhile; %s; next transfer %s\n",
                    static_cast<double>(moved) / 1e6 / after, stop, static_cast<double>(crossed) / 1e6,
                    ok ? "result Cancelled" : "WRONG RESULT", in_step() ? "ok" : "FAILED");
    }

    // Upload, cancelled `after` seconds in; how far progress trails the server's file.
    {
        std::ifstream source(work / "big", std::ios::binary);
        std::uint64_t acked = 0, lo_at_cancel = 0;
        double lag_sum = 0, lag_max = 0;
        int samples = 0;
        Clock::time_point start = Clock::now(), cancelled_at{};
        auto target = work / "up";
        auto r = (*remote)->upload(
            [&](std::span<char> b) -> tarrow::Result<std::size_t> {
                source.read(b.data(), static_cast<std::streamsize>(b.size()));
                return static_cast<std::size_t>(source.gcount());
            },
            target.string(),
            [&](std::uint64_t n) {
                acked += n;
                struct stat st{};
                if (::stat(target.c_str(), &st) == 0) {
                    double lag = static_cast<double>(st.st_size) - static_cast<double>(acked);
                    lag_sum += lag;
                    lag_max = std::max(lag_max, lag);
                    ++samples;
                }
                if (since(start) < after) return true;
                cancelled_at = Clock::now();
                lo_at_cancel = lo_bytes();
                return false;
            });
        double stop = since(cancelled_at);
        std::uint64_t crossed = lo_bytes() - lo_at_cancel;
        bool ok = !r && r.error() == "Cancelled" && !fs::exists(target);
        std::printf("upload:   %.2f MB/s before the cancel; \"Cancelled\" %.3f s after it, %.2f MB crossed "
                    "the link meanwhile; progress trailed the server's file by %.2f MB on average, %.2f MB at "
                    "most; %s; next transfer %s\n",
                    static_cast<double>(acked) / 1e6 / after, stop, static_cast<double>(crossed) / 1e6,
                    samples ? lag_sum / samples / 1e6 : 0.0, lag_max / 1e6,
                    ok ? "result Cancelled, file removed" : "WRONG RESULT", in_step() ? "ok" : "FAILED");
    }
    (*remote)->close();
    remote->reset();
    fs::remove_all(work);
    return 0;
}
