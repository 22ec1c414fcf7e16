// FTP and FTPS throughput of FtpRemote against curl on the same server and file, in the
// same run, and the cost of converting a large LIST against the time to receive it.
//
// Needs the FTP test server (tests/fixtures/ftpd/start prints its TARROW_FTP_* settings;
// bench/ftp_throughput.sh starts it, runs this and stops it).
// TARROW_BENCH_BYTES sets the file size (default 1 GiB), TARROW_BENCH_LIST_LINES the
// listing size (default 100000), TARROW_BENCH_ROUNDS the rounds (default 1; the best
// counts, ours and curl taking turns at going first).
//
// Downloads are timed whole (connect to logout, on both sides) and as the transfer
// alone (ours on the open connection; curl less a connect-only run of its own).
// Connect and logout are also timed alone, over FTPS with the certificate checked on
// both sides (against the system's trust store plus the test server's certificate).
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load_average.hpp"
#include "ftp/ftp_remote.hpp"
#include "ftp/list_line.hpp"
#include "remote/listing_order.hpp"

using namespace tarrow;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mbps(std::uint64_t bytes, double secs) { return static_cast<double>(bytes) / 1e6 / secs; }

void give_to_server_user(const fs::path& path, const std::string& user) {
    if (passwd* pw = getpwnam(user.c_str())) (void)chown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

void make_file(const fs::path& path, std::uint64_t bytes) {
    std::vector<char> block(1 << 20);
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t v = gen();
        std::memcpy(block.data() + i, &v, 8);
    }
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = bytes; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        block[0] = static_cast<char>(left);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Before each timed run: the test server (ProFTPD) takes about 0.4 s after a session
// ends before it accepts the next connection, which would land on whichever side
// happened to connect right after a logout.
void settle() {
    ::sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

// Runs a shell command and gives its wall time, or a negative value on failure.
double timed_shell(const std::string& command) {
    settle();
    auto start = Clock::now();
    int rc = std::system(command.c_str());
    double secs = seconds_since(start);
    return rc == 0 ? secs : -1;
}

struct Settings {
    std::string host, user, password, root;
    std::uint16_t port = 0;
    // The system's trust store plus the test server's certificate; empty when the
    // server's certificate is not known.
    std::string trust_file;
};

// `checked`: curl checks the certificate against Settings::trust_file.
std::string curl_base(const Settings& s, bool tls, bool checked = false) {
    std::string secure = !tls ? "" : checked ? "--ssl-reqd --cacert '" + s.trust_file + "' " : "--ssl-reqd -k ";
    return "curl -s -S --fail " + secure + "-u '" + s.user + ":" + s.password + "' ";
}

std::string url(const Settings& s, const std::string& remote) {
    return "ftp://" + s.host + ":" + std::to_string(s.port) + remote;
}

// The best of the rounds; a failed run counts as never finishing.
void keep_best(double& best, double secs) {
    if (secs > 0 && (best <= 0 || secs < best)) best = secs;
}

void throughput(const Settings& s, bool tls, const fs::path& local, const std::string& remote_dir,
                std::uint64_t bytes, int rounds) {
    const char* name = tls ? "FTPS" : "FTP ";
    ConnParams p;
    p.protocol = tls ? Protocol::ftps : Protocol::ftp;
    p.host = s.host;
    p.port = s.port;
    p.user = s.user;
    p.password = s.password;
    p.accept_invalid_certs = true;
    auto open = [&](const ConnParams& params) -> std::unique_ptr<ftp::FtpRemote> {
        auto remote = ftp::connect_ftp_with(params, {});
        if (!remote) {
            std::printf("%s connect failed: %s\n", name, remote.error().c_str());
            return nullptr;
        }
        return std::move(*remote);
    };
    std::string src = remote_dir + "/" + local.filename().string();

    // Whole: from connect to logout, as curl's run includes both. Transfer: ours the
    // download alone on the open connection; curl's run less one of `curl -I` on the
    // same file (connect, TLS, login and the file's size, no data connection) just
    // before it.
    double ours_down = 0, ours_down_transfer = 0, curl_down = 0, curl_down_transfer = 0, ours_up = 0, curl_up = 0;
    auto ours_download = [&] {
        // Ours into /dev/null through the writer, curl into /dev/null.
        FILE* null = std::fopen("/dev/null", "wb");
        // Written-back pages of earlier steps would otherwise slow whoever runs next.
        settle();
        auto start = Clock::now();
        auto remote = open(p);
        if (!remote) return;
        auto transfer_start = Clock::now();
        auto down = remote->download(
            src,
            [&](std::span<const char> b) -> Status {
                std::fwrite(b.data(), 1, b.size(), null);
                return {};
            },
            [](std::uint64_t) { return true; });
        double transfer = seconds_since(transfer_start);
        remote->close();
        double whole = seconds_since(start);
        std::fclose(null);
        if (!down) {
            std::printf("%s download failed: %s\n", name, down.error().c_str());
            return;
        }
        keep_best(ours_down, whole);
        keep_best(ours_down_transfer, transfer);
    };
    auto curl_download = [&] {
        double connecting = timed_shell(curl_base(s, tls) + "-I -o /dev/null '" + url(s, src) + "'");
        double whole = timed_shell(curl_base(s, tls) + "-o /dev/null '" + url(s, src) + "'");
        keep_best(curl_down, whole);
        if (connecting > 0 && whole > 0) keep_best(curl_down_transfer, whole - connecting);
    };
    auto ours_upload = [&] {
        // Both read the same local file.
        std::FILE* in = std::fopen(local.c_str(), "rb");
        settle();
        auto start = Clock::now();
        auto remote = open(p);
        if (!remote) return;
        auto up = remote->upload(
            [&](std::span<char> buf) -> Result<std::size_t> { return std::fread(buf.data(), 1, buf.size(), in); },
            remote_dir + "/up-ours", [](std::uint64_t) { return true; });
        remote->close();
        double whole = seconds_since(start);
        std::fclose(in);
        if (!up) {
            std::printf("%s upload failed: %s\n", name, up.error().c_str());
            return;
        }
        keep_best(ours_up, whole);
    };
    auto curl_upload = [&] {
        keep_best(curl_up,
                  timed_shell(curl_base(s, tls) + "-T '" + local.string() + "' '" + url(s, remote_dir + "/up-curl") + "'"));
    };
    // Connect and logout alone: ours USER, PASS, TYPE I, QUIT; curl's `curl -I` on the
    // root folder USER, PASS, PWD, QUIT. Over FTPS both check the certificate when the
    // server's is known, as a user's connection does.
    const bool checked = tls && !s.trust_file.empty();
    double ours_conn = 0, curl_conn = 0;
    auto ours_connect = [&] {
        ConnParams q = clone_conn_params(p);
        q.accept_invalid_certs = !checked;
        settle();
        auto start = Clock::now();
        auto remote = open(q);
        if (!remote) return;
        remote->close();
        keep_best(ours_conn, seconds_since(start));
    };
    auto curl_connect = [&] {
        keep_best(curl_conn, timed_shell(curl_base(s, tls, checked) + "-I -o /dev/null '" + url(s, "/") + "'"));
    };
    for (int round = 0; round < rounds; ++round) {
        // Every other round curl goes first, so that neither side always runs after the other.
        if (round % 2 == 0) {
            ours_connect();
            curl_connect();
            ours_download();
            curl_download();
            ours_upload();
            curl_upload();
        } else {
            curl_connect();
            ours_connect();
            curl_download();
            ours_download();
            curl_upload();
            ours_upload();
        }
    }

    std::printf("%s connect and logout%s: FtpRemote %6.0f ms   curl %6.0f ms   ratio %.2fx\n", name,
                checked ? " (certificate checked)" : "", ours_conn * 1000, curl_conn * 1000, curl_conn / ours_conn);

    std::printf("%s download, whole:    FtpRemote %8.1f MB/s   curl %8.1f MB/s   ratio %.2fx\n", name,
                mbps(bytes, ours_down), mbps(bytes, curl_down), curl_down / ours_down);
    std::printf("%s download, transfer: FtpRemote %8.1f MB/s   curl %8.1f MB/s   ratio %.2fx\n", name,
                mbps(bytes, ours_down_transfer), mbps(bytes, curl_down_transfer),
                curl_down_transfer / ours_down_transfer);
    std::printf("%s upload, whole:      FtpRemote %8.1f MB/s   curl %8.1f MB/s   ratio %.2fx\n", name,
                mbps(bytes, ours_up), mbps(bytes, curl_up), curl_up / ours_up);
}

void listing(const Settings& s, const fs::path& dir, const std::string& remote_dir, std::size_t lines_wanted) {
    fs::create_directories(dir);
    give_to_server_user(dir, s.user);
    for (std::size_t i = 0; i < lines_wanted; ++i) std::ofstream(dir / ("entry-" + std::to_string(i) + ".dat"));
    fs::path saved = dir.parent_path() / "listing.txt";
    // The server's time to produce and send the listing, as curl receives it.
    double send_secs = timed_shell(curl_base(s, false) + "-o '" + saved.string() + "' '" + url(s, remote_dir + "/") + "'");
    std::ifstream in(saved, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    auto start = Clock::now();
    auto entries = ftp::ftp_list_entries(remote_dir, lines);
    sort_entries(entries);
    double convert_secs = seconds_since(start);
    std::printf("LIST %zu lines: server sends in %.3f s, conversion and sort take %.3f s (%.1f%% of the send time)\n",
                lines.size(), send_secs, convert_secs, 100.0 * convert_secs / send_secs);
}

}  // namespace

int main() {
    Settings s;
    s.host = env_or("TARROW_FTP_HOST", "127.0.0.1");
    s.port = static_cast<std::uint16_t>(std::atoi(env_or("TARROW_FTP_PORT", "0").c_str()));
    s.user = env_or("TARROW_FTP_USER", "");
    s.password = env_or("TARROW_FTP_PASSWORD", "");
    s.root = env_or("TARROW_FTP_ROOT", "");
    const std::string server_cert = env_or("TARROW_FTP_CERT", "");
    if (s.port == 0 || s.root.empty()) {
        std::fprintf(stderr, "ftp_throughput: start the FTP test server first (TARROW_FTP_* settings)\n");
        return 2;
    }
    std::uint64_t bytes = std::strtoull(env_or("TARROW_BENCH_BYTES", "1073741824").c_str(), nullptr, 10);
    std::size_t list_lines = std::strtoull(env_or("TARROW_BENCH_LIST_LINES", "100000").c_str(), nullptr, 10);

    fs::path dir = fs::path(s.root) / "bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    give_to_server_user(dir, s.user);
    std::string remote_dir = "/" + fs::relative(dir, fs::path(s.root).parent_path()).string();
    fs::path local = dir / "payload.bin";
    make_file(local, bytes);
    give_to_server_user(local, s.user);
    if (!server_cert.empty()) {
        // Ours reads the trust store from SSL_CERT_FILE, curl from --cacert: the same file.
        fs::path trust = dir / "trust.pem";
        std::ofstream out(trust, std::ios::binary);
        out << std::ifstream("/etc/ssl/certs/ca-certificates.crt", std::ios::binary).rdbuf()
            << std::ifstream(server_cert, std::ios::binary).rdbuf();
        if (out.flush()) {
            s.trust_file = trust.string();
            ::setenv("SSL_CERT_FILE", s.trust_file.c_str(), 1);
        }
    }

    const int rounds = std::max(1, std::atoi(env_or("TARROW_BENCH_ROUNDS", "1").c_str()));
    std::printf("file of %llu bytes, best of %d rounds; ratio = curl time / FtpRemote time (above 1.0: FtpRemote "
                "faster)\n",
                static_cast<unsigned long long>(bytes), rounds);
    const std::string before = bench::load_average();
    throughput(s, false, local, remote_dir, bytes, rounds);
    throughput(s, true, local, remote_dir, bytes, rounds);
    std::printf("load average before and after: %s / %s\n", before.c_str(), bench::load_average().c_str());
    listing(s, dir / "many", remote_dir + "/many", list_lines);
    fs::remove_all(dir);
    return 0;
}
