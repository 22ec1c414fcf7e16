// Download and upload throughput of SftpRemote against OpenSSH's own sftp client
// over loopback, on the same file in the same run: OpenSSH with its default cipher and
// with the cipher (and MAC) our connection negotiated.
//
// Both sides are timed on the transfer alone: ours on a connection already open,
// OpenSSH's whole process less a run of the same process that only connects and logs
// in (an empty batch), measured just before it.
//
//   sftp_throughput [size in MiB, default 1024] [rounds, default 1; best of them counts;
//                   the clients take turns at going first]
//                   [ciphers]
//
// With "ciphers", SftpRemote is also measured with each enabled cipher alone: the
// figures the cipher preference order is chosen from.
//
// Uses the sshd fixture the environment names (TARROW_SSH_*), or starts one of
// its own and stops it at the end. Must run as root, like the fixture.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "remote/resolve_addr.hpp"
#include "sftp/connect_sftp.hpp"
#include "sftp/kex_offer.hpp"
#include "sftp/known_hosts.hpp"
#include "sftp/sftp_remote.hpp"
#include "sftp/ssh_auth.hpp"
#include "sftp/ssh_handshake.hpp"
#include "sftp/ssh_socket.hpp"

namespace fs = std::filesystem;
using tarrow::ConnParams;
using tarrow::ConnectPaths;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

// Each transfer starts with the disk written back, so that the gigabyte the one before
// left dirty is not flushed (and does not throttle writers) during the next one.
void settle_disk() { ::sync(); }

double cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void make_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 gen(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block) w = gen();
        std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

bool same_file(const fs::path& a, const fs::path& b) {
    return run("cmp -s '" + a.string() + "' '" + b.string() + "' && echo same") == "same\n";
}

struct Negotiated {
    std::unique_ptr<tarrow::Remote> remote;
    std::string cipher;
    std::string mac;
};

// A connection made of the connect's own steps with `prefs` (no host-key check: the
// fixture's server on loopback), telling which cipher and MAC it runs.
tarrow::Result<Negotiated> connect_with(const ConnParams& params, const ConnectPaths& paths,
                                        const tarrow::MethodPrefs& prefs) {
    auto addr = TRY(tarrow::resolve_addr(params.host, params.port));
    tarrow::SshConnection conn;
    conn.socket = TRY(tarrow::connect_ssh_socket(addr, params.host, params.port, std::chrono::seconds(15)));
    tarrow::ssh_library_init();
    conn.session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!conn.session) return tarrow::fail("no session");
    LIBSSH2_SESSION* session = conn.session.get();
    libssh2_session_set_timeout(session, 30000);
    tarrow::Interrupt unwatched;
    tarrow::SshWaits waits(session, conn.socket.get(), unwatched);
    TRY_VOID(tarrow::ssh_handshake(session, conn.socket, waits, prefs));
    TRY_VOID(tarrow::ssh_authenticate(session, params.user, params, paths, waits));
    conn.sftp.reset(libssh2_sftp_init(session));
    if (!conn.sftp) return tarrow::fail("no SFTP");
    Negotiated out;
    out.cipher = libssh2_session_methods(session, LIBSSH2_METHOD_CRYPT_CS);
    out.mac = libssh2_session_methods(session, LIBSSH2_METHOD_MAC_CS);
    out.remote = std::make_unique<tarrow::SftpRemote>(std::move(conn), std::nullopt);
    return out;
}

bool aead(const std::string& cipher) {
    return cipher.ends_with("-gcm@openssh.com") || cipher == "chacha20-poly1305@openssh.com";
}

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = std::min(list.find(',', at), list.size());
        out.emplace_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

struct Fixture {
    std::string dir;
    ~Fixture() {
        if (dir.empty()) return;
        run(std::string(TARROW_SSHD_FIXTURE) + "/stop '" + dir + "'");
        fs::remove_all(dir);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 1;
    const bool each_cipher = argc > 3 && std::string(argv[3]) == "ciphers";
    const std::uint64_t size = mib << 20;

    Fixture own;
    if (env("TARROW_SSH_PORT").empty()) {
        char tmpl[] = "/tmp/tarrow-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return 1;
        own.dir = tmpl;
        ::chmod(tmpl, 0755);
        std::istringstream lines(run(std::string(TARROW_SSHD_FIXTURE) + "/start '" + own.dir + "'"));
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
        if (env("TARROW_SSH_PORT").empty()) {
            std::fprintf(stderr, "could not start the sshd fixture\n");
            return 1;
        }
    }
    const std::string host = env("TARROW_SSH_HOST");
    const auto port = static_cast<std::uint16_t>(std::stoi(env("TARROW_SSH_PORT")));
    const std::string user = env("TARROW_SSH_USER");
    const fs::path key = fs::path(env("TARROW_SSH_KEY_DIR")) / "id_ed25519";
    const fs::path host_keys = env("TARROW_SSH_HOST_KEYS");

    fs::path work = fs::path(env("TARROW_SSH_ROOT")) / ("bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    if (passwd* pw = ::getpwnam(user.c_str())) {
        if (::chown(work.c_str(), pw->pw_uid, pw->pw_gid) != 0) return 1;
    }
    fs::path local = fs::path("/tmp") / ("tarrow-bench-local-" + std::to_string(::getpid()));
    fs::create_directories(local);

    const std::string load_before = [&] {
        std::string l = run("cut -d' ' -f1-3 /proc/loadavg");
        while (!l.empty() && l.back() == '\n') l.pop_back();
        return l;
    }();
    std::printf("preparing %llu MiB file\n", static_cast<unsigned long long>(mib));
    make_file(work / "source", size);
    make_file(local / "source", size);
    run("sync");

    // Host key known to both clients.
    std::string pub = run("cut -d' ' -f1,2 '" + (host_keys / "host_ed25519_key.pub").string() + "'");
    while (!pub.empty() && pub.back() == '\n') pub.pop_back();
    fs::path known = local / "known_hosts";
    std::ofstream(known) << tarrow::known_host_name(host, port) << " " << pub << "\n";

    ConnParams params;
    params.protocol = tarrow::Protocol::sftp;
    params.host = host;
    params.port = port;
    params.user = user;
    params.key_path = key.string();
    ConnectPaths paths;
    paths.known_hosts_path = known;
    auto remote = tarrow::connect_sftp(params, paths);
    if (!remote) {
        std::fprintf(stderr, "connect: %s\n", remote.error().c_str());
        return 1;
    }
    // What connect_sftp's preferences end up with against this server.
    std::string cipher, mac;
    {
        auto probe = connect_with(params, paths, tarrow::enabled_methods());
        if (!probe) {
            std::fprintf(stderr, "connect: %s\n", probe.error().c_str());
            return 1;
        }
        cipher = probe->cipher;
        mac = probe->mac;
        probe->remote->close();
    }

    auto count = [](std::uint64_t) { return true; };
    // Best of `runs` rounds; each round runs every transfer once, so a busy
    // moment of the machine hits both clients alike.
    struct Timing {
        double wall = 1e300;
        double cpu = 0;
        void keep(double w, double c) {
            if (w < wall) {
                wall = w;
                cpu = c;
            }
        }
    };
    Timing ours_down, ours_up, ssh_down, ssh_up, ssh_down_ctr, ssh_up_ctr;

    auto ours_download = [&](tarrow::Remote& r, Timing& t) -> bool {
        int out_fd = ::open((local / "ours-down").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        settle_disk();
        double cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        auto down = r.download(
            (work / "source").string(),
            [&](std::span<const char> b) -> tarrow::Status {
                if (::write(out_fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
                    return tarrow::fail("write failed");
                return {};
            },
            count);
        t.keep(seconds_since(t0), cpu_seconds() - cpu0);
        ::close(out_fd);
        if (!down) std::fprintf(stderr, "download: %s\n", down.error().c_str());
        return down.has_value();
    };
    auto ours_upload = [&](tarrow::Remote& r, Timing& t) -> bool {
        int in_fd = ::open((local / "source").c_str(), O_RDONLY);
        settle_disk();
        double cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        auto up = r.upload(
            [&](std::span<char> b) -> tarrow::Result<std::size_t> {
                ssize_t n = ::read(in_fd, b.data(), b.size());
                if (n < 0) return tarrow::fail("read failed");
                return static_cast<std::size_t>(n);
            },
            (work / "ours-up").string(), count);
        t.keep(seconds_since(t0), cpu_seconds() - cpu0);
        ::close(in_fd);
        if (!up) std::fprintf(stderr, "upload: %s\n", up.error().c_str());
        return up.has_value();
    };

    // OpenSSH sftp, same server, same files.
    auto openssh = [&](const std::string& batch_line, const std::string& extra, Timing& timing) {
        fs::path batch = local / "batch";
        std::ofstream(batch) << batch_line << "\n";
        std::string cmd = "sftp -q -b '" + batch.string() + "' -i '" + key.string() + "' -P " +
                          std::to_string(port) + " -o UserKnownHostsFile='" + known.string() +
                          "' -o StrictHostKeyChecking=yes -o BatchMode=yes " + extra + " " + user +
                          "@" + host + " >/dev/null 2>&1";
        std::ofstream(local / "empty-batch");
        std::string connect_only = cmd;
        connect_only.replace(connect_only.find(batch.string()), batch.string().size(), (local / "empty-batch").string());
        settle_disk();
        auto start = std::chrono::steady_clock::now();
        int rc = std::system(connect_only.c_str());
        const double connecting = seconds_since(start);
        start = std::chrono::steady_clock::now();
        rc |= std::system(cmd.c_str());
        timing.keep(seconds_since(start) - connecting, 0);
        if (rc != 0) std::fprintf(stderr, "openssh sftp failed: %s\n", batch_line.c_str());
    };
    std::string get = "get " + (work / "source").string() + " " + (local / "ssh-down").string();
    std::string put = "put " + (local / "source").string() + " " + (work / "ssh-up").string();
    // The cipher (and, unless it authenticates itself, the MAC) ours runs with.
    const std::string same_crypto = "-c " + cipher + (aead(cipher) ? "" : " -o MACs=" + mac);
    const std::string same_label = "OpenSSH sftp (" + cipher + (aead(cipher) ? "" : ", " + mac) + ")";

    struct PerCipher {
        std::string cipher;
        Timing down, up;
    };
    std::vector<PerCipher> per_cipher;
    if (each_cipher)
        for (const std::string& c : split(tarrow::enabled_methods().ciphers)) per_cipher.push_back({c, {}, {}});

    for (int round = 0; round < runs; ++round) {
        // Every other round runs the clients in the opposite order, so that a place in
        // the round (what the transfer before left in the caches) favours none of them.
        const bool ours_first = round % 2 == 0;
        if (ours_first && (!ours_download(**remote, ours_down) || !ours_upload(**remote, ours_up))) return 1;
        openssh(get, "", ssh_down);
        openssh(put, "", ssh_up);
        openssh(get, same_crypto, ssh_down_ctr);
        openssh(put, same_crypto, ssh_up_ctr);
        if (!ours_first && (!ours_download(**remote, ours_down) || !ours_upload(**remote, ours_up))) return 1;
        for (PerCipher& pc : per_cipher) {
            tarrow::MethodPrefs only = tarrow::enabled_methods();
            only.ciphers = pc.cipher;
            auto one = connect_with(params, paths, only);
            if (!one) {
                std::fprintf(stderr, "%s: %s\n", pc.cipher.c_str(), one.error().c_str());
                return 1;
            }
            if (!ours_download(*one->remote, pc.down) || !ours_upload(*one->remote, pc.up)) return 1;
            one->remote->close();
        }
    }
    (*remote)->close();
    remote->reset();

    bool ok = same_file(work / "source", local / "ours-down") &&
              same_file(local / "source", work / "ours-up") &&
              same_file(work / "source", local / "ssh-down");
    auto mbps = [&](double t) { return static_cast<double>(size) / 1e6 / t; };
    std::printf("size %llu MiB, best of %d, files identical: %s\n",
                static_cast<unsigned long long>(mib), runs, ok ? "yes" : "NO");
    std::printf("timed: the transfer alone (OpenSSH: its process less one that only connects and logs in)\n");
    std::printf("%-36s %10s %10s\n", "", "download", "upload");
    std::printf("%-36s %7.1f MB/s %7.1f MB/s\n", "SftpRemote", mbps(ours_down.wall),
                mbps(ours_up.wall));
    std::printf("%-36s %9.0f%% %9.0f%%\n", "SftpRemote CPU use (of one core)",
                100 * ours_down.cpu / ours_down.wall, 100 * ours_up.cpu / ours_up.wall);
    std::printf("%-36s %7.1f MB/s %7.1f MB/s\n", "OpenSSH sftp (default cipher)",
                mbps(ssh_down.wall), mbps(ssh_up.wall));
    std::printf("%-36s %7.1f MB/s %7.1f MB/s\n", same_label.c_str(), mbps(ssh_down_ctr.wall),
                mbps(ssh_up_ctr.wall));
    std::printf("%-36s %10.2fx %10.2fx\n", "ratio vs OpenSSH (default)",
                ssh_down.wall / ours_down.wall, ssh_up.wall / ours_up.wall);
    std::printf("%-36s %10.2fx %10.2fx\n", "ratio vs OpenSSH (same cipher)",
                ssh_down_ctr.wall / ours_down.wall, ssh_up_ctr.wall / ours_up.wall);

    for (const PerCipher& pc : per_cipher)
        std::printf("%-36s %7.1f MB/s %7.1f MB/s\n", ("SftpRemote, " + pc.cipher + " only").c_str(),
                    mbps(pc.down.wall), mbps(pc.up.wall));
    std::printf("load average before and after: %s / %s", load_before.c_str(), run("cut -d' ' -f1-3 /proc/loadavg").c_str());

    fs::remove_all(work);
    fs::remove_all(local);
    return ok ? 0 : 1;
}
