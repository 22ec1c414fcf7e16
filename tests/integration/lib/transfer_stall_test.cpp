// Transfers whose server stops halfway: a scripted FTP server that stops sending, or
// never reads, and the SSH server behind a proxy that stops passing bytes. A cancel and
// the application closing end each within seconds, the user's file stays as it was and
// nothing is left beside it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/ftp_remote.hpp"
#include "integration/ftp/fake_ftp_server.hpp"
#include "lib/app.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"
#include "remote/unique_fd.hpp"
#include "integration/lib/faulty_link_proxy.hpp"
#include "integration/lib/trusting_connect.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A write to a connection that was cut fails with EPIPE instead of ending the process,
// as in the application.
const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

// What the user gets: a cancel, or the application closing, ends the transfer within this
// (a stop is seen within seconds; this leaves room for slow sanitizer runs).
constexpr auto kEndsWithin = 8s;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How a transfer is stopped: the user's cancel, or the application closing (the
// workers' stop flag, as App::wind_down raises it).
enum class Stop { cancel, shutdown };

const char* stop_name(Stop stop) { return stop == Stop::cancel ? "cancel" : "shutdown"; }

// Runs one job on a worker thread of its own, stops it once `stalled` says the server
// has gone quiet, and tells how long the job took to end after that.
struct StoppedRun {
    std::vector<Seen> events;
    std::optional<Clock::duration> ended_after;  // none: it did not end in time
};

StoppedRun run_and_stop(const ConnParams& params, const ConnectPaths& paths, TransferJob job, Stop stop,
                        const std::function<bool(RecordingShell&)>& stalled) {
    RecordingShell shell;
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = TransferChannel::make();
    const std::uint64_t id = job.id;
    const CancelFlag cancel = job.cancel;
    EXPECT_TRUE(sender.send(std::move(job)));
    std::thread worker([&shell, &params, &paths, stop_flag, jobs = std::move(receiver)]() mutable {
        transfer_worker(shell, params, paths, std::move(jobs), open_remote, stop_flag);
    });
    StoppedRun run;
    const auto give_up = Clock::now() + 30s;
    while (!stalled(shell) && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
    // The server has been quiet a while: only the stop can end the transfer now.
    std::this_thread::sleep_for(500ms);
    const auto stopped_at = Clock::now();
    (stop == Stop::cancel ? cancel : stop_flag)->store(true);
    if (shell.wait_final({id}, std::chrono::duration_cast<std::chrono::seconds>(kEndsWithin)))
        run.ended_after = Clock::now() - stopped_at;
    { auto gone = std::move(sender); }
    // A worker that does not end leaves the test hanging here: a fault the run's limit shows.
    worker.join();
    run.events = shell.events_for(id);
    return run;
}

bool moved_at_least(RecordingShell& shell, std::uint64_t bytes) {
    for (const Seen& seen : shell.events())
        if (seen.transferred >= bytes) return true;
    return false;
}

// The SSH server of scripts/test, with known hosts of the test's own in `tmp`; none
// when it is not running.
struct SshServer {
    ConnParams params;
    ConnectPaths paths;
};
std::optional<SshServer> ssh_server(const TempDir& tmp) {
    auto port = env("TARROW_SSH_PORT");
    auto user = env("TARROW_SSH_USER");
    auto password = env("TARROW_SSH_PASSWORD");
    if (!port || !user || !password) return std::nullopt;
    SshServer server;
    server.params.protocol = Protocol::sftp;
    server.params.host = "127.0.0.1";
    server.params.port = static_cast<std::uint16_t>(std::stoi(*port));
    server.params.user = *user;
    server.params.password = *password;
    server.paths.known_hosts_path = tmp / "known_hosts";
    server.paths.home_dir = tmp.path();
    return server;
}

constexpr std::size_t kMiB = 1024 * 1024;

// A scripted FTP server's way with a transfer that stalls: it logs in, answers SIZE with
// `size_reply`, sends the first MiB of a RETR and then nothing, and takes a STOR's data
// connection but never reads it (`stored` gets the name sent to). Either way it reports
// the transfer aborted once the client has hung up on the data connection, as servers do.
ftp_test::FakeFtpServer::Script stalling_script(std::string size_reply, std::atomic<bool>& sent_part,
                                                std::function<void(const std::string&)> stored = {}) {
    return [size_reply, &sent_part, stored](ftp_test::FakeSession& s) {
        s.login();
        for (auto c = s.command(); c; c = s.command()) {
            if (c->starts_with("SIZE")) {
                s.send(size_reply);
            } else if (c->starts_with("CWD")) {
                s.send("550 Not a folder\r\n");
            } else if (c->starts_with("PASV")) {
                s.answer_pasv();
            } else if (c->starts_with("RETR")) {
                s.send("150 Sending\r\n");
                UniqueFd data(s.accept_data());
                ftp_test::send_all(data.get(), std::string(kMiB, 'r'));
                sent_part = true;
                // Nothing more, until the client hangs up on the data connection.
                char sink[4096];
                while (::recv(data.get(), sink, sizeof sink, 0) > 0) {
                }
                s.send("426 Transfer aborted\r\n");
            } else if (c->starts_with("STOR")) {
                if (stored) stored(c->substr(5));
                s.send("150 Go ahead\r\n");
                UniqueFd data(s.accept_data());
                sent_part = true;
                // Never read; the client's hang-up is seen without reading.
                pollfd p{data.get(), POLLRDHUP, 0};
                while (::poll(&p, 1, 100) == 0) {
                }
                s.send("426 Transfer aborted\r\n");
            } else if (c->starts_with("QUIT")) {
                s.send("221 Bye\r\n");
                return;
            } else if (c->starts_with("ABOR")) {
                s.send("226 Nothing to abort\r\n");
            } else {
                s.send("250 OK\r\n");
            }
        }
    };
}

// FTP download: the server sends 1 MiB of a 4 MiB file and then nothing, the data
// connection held open. FTP upload: the server never reads the data connection, and
// reports the transfer's end once we close it, as servers do. Either way the stop ends
// the job "cancelled" within seconds; a download leaves the local file it was to replace
// as it was and no temporary beside it, an upload asks the server to delete what it sent.
TEST(TransferStall, AStalledFtpTransferEndsAtOnceWhenCancelledOrShutDown) {
    for (Stop stop : {Stop::cancel, Stop::shutdown}) {
        for (TransferDirection direction : {TransferDirection::download, TransferDirection::upload}) {
            const bool down = direction == TransferDirection::download;
            SCOPED_TRACE(std::string(stop_name(stop)) + (down ? " download" : " upload"));
            std::atomic<bool> sent_part{false};
            std::mutex stored_mutex;
            std::string stored_name;
            ftp_test::FakeFtpServer server(
                stalling_script(down ? "213 4194304\r\n" : "550 No such file\r\n", sent_part,
                                [&](const std::string& name) {
                                    std::lock_guard lock(stored_mutex);
                                    stored_name = name;
                                }));
            ASSERT_TRUE(server.listening());

            TempDir tmp;
            const std::string original = "the user's own file";
            const fs::path local = tmp / "target.bin";
            // Larger than what the sockets' buffers take in before the server must read.
            write_file(local, down ? original : std::string(64 * kMiB, 'u'));
            TransferJob job = make_job(1, direction, local, "/target.bin");
            StoppedRun run = run_and_stop(fake_ftp_params(server.port()), ConnectPaths{}, job, stop,
                                          [&](RecordingShell&) { return sent_part.load(); });
            ASSERT_FALSE(run.events.empty());
            EXPECT_EQ(run.events.back().state, "cancelled") << run.events.back().json;
            EXPECT_TRUE(run.ended_after) << "the job did not end within the bound";
            EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"target.bin"}) << "nothing beside it";
            if (down) {
                EXPECT_EQ(file_text(local), original);
            } else {
                std::lock_guard lock(stored_mutex);
                ASSERT_FALSE(stored_name.empty());
                EXPECT_NE(stored_name, "/target.bin") << "sent under a temporary name";
                EXPECT_TRUE(server.received("DELE " + stored_name)) << "the temporary was deleted";
            }
        }
    }
}

// A data connection that carries nothing for the idle limit fails the transfer with a
// text that says so (a short limit here; the application's is 30 seconds), and the
// file it was to replace stays as it was.
TEST(TransferStall, AnFtpDownloadThatCarriesNothingFailsAfterTheIdleLimit) {
    std::atomic<bool> sent_part{false};
    ftp_test::FakeFtpServer server(stalling_script("213 2097152\r\n", sent_part));
    ASSERT_TRUE(server.listening());
    TempDir tmp;
    const fs::path local = tmp / "target.bin";
    write_file(local, "kept");
    RecordingShell shell;
    auto [sender, receiver] = TransferChannel::make();
    ASSERT_TRUE(sender.send(make_job(1, TransferDirection::download, local, "/target.bin")));
    { auto gone = std::move(sender); }
    ftp::FtpTimeouts timeouts;
    timeouts.idle = 2s;
    Opener opener = [&](const ConnParams& params, const ConnectPaths&, Interrupt* cut) -> Result<std::unique_ptr<Remote>> {
        return std::unique_ptr<Remote>(TRY(ftp::connect_ftp_with(params, timeouts, cut)));
    };
    const auto started = Clock::now();
    transfer_worker(shell, fake_ftp_params(server.port()), ConnectPaths{}, std::move(receiver), opener);
    const auto took = Clock::now() - started;
    auto events = shell.events_for(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().state, "error");
    EXPECT_EQ(events.back().message, "the transfer stalled: the server sent nothing for 2 seconds");
    EXPECT_GE(took, 2s);
    EXPECT_EQ(file_text(local), "kept");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"target.bin"});
}

// Closing the application while a download is stalled: wind_down ends within its grace,
// the download ends "cancelled", and its temporary file is gone before it returns.
TEST(TransferStall, ClosingTheApplicationDuringAStalledDownloadLeavesNothingBehind) {
    std::atomic<bool> sent_part{false};
    ftp_test::FakeFtpServer server(stalling_script("213 4194304\r\n", sent_part));
    ASSERT_TRUE(server.listening());
    TempDir tmp;
    const fs::path local = tmp / "target.bin";
    write_file(local, "the user's own file");
    RecordingShell shell;
    {
        App app(shell, 2);
        auto [sender, receiver] = TransferChannel::make();
        ASSERT_TRUE(start_transfer_worker(shell, fake_ftp_params(server.port()), ConnectPaths{}, std::move(receiver),
                                          open_remote, app.worker_threads()));
        ASSERT_TRUE(sender.send(make_job(1, TransferDirection::download, local, "/target.bin")));
        auto session = std::make_shared<Session>();
        session->jobs = std::move(sender);
        {
            auto sessions = app.state().sessions.lock();
            ASSERT_TRUE(sessions);
            (**sessions)["s1"] = std::move(session);
        }
        const auto give_up = Clock::now() + 20s;
        while (!sent_part && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(sent_part);
        EXPECT_TRUE(app.wind_down(5s)) << "everything ended within the grace";
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"target.bin"}) << "nothing beside it";
    }
    ASSERT_FALSE(shell.events_for(1).empty());
    EXPECT_EQ(shell.events_for(1).back().state, "cancelled") << shell.events_for(1).back().json;
    EXPECT_EQ(file_text(local), "the user's own file");
}

// SFTP through a link that stops passing bytes after 2 MiB, both ways: the stop ends the
// job "cancelled" within seconds, and a download leaves the local file it was to replace
// as it was, with no temporary beside it. Needs the SSH server of scripts/test.
TEST(TransferStall, AStalledSftpTransferEndsAtOnceWhenCancelledOrShutDown) {
    TempDir tmp;
    auto server = ssh_server(tmp);
    if (!server) GTEST_SKIP() << "TARROW_SSH_* not set";
    const ConnParams direct = server->params;
    const ConnectPaths paths = server->paths;
    auto trusting = [&](const ConnParams& params) { return open_trusting(params, paths); };
    auto first = trusting(direct);
    ASSERT_TRUE(first) << first.error();
    std::unique_ptr<Remote> control = std::move(*first);
    const std::string home = *control->pwd();
    const std::string dir = entry_path(home, "stall-" + std::to_string(::getpid()));
    ASSERT_TRUE(control->mkdir(dir));
    const std::string big = std::string(16 * kMiB, 'b');
    write_file(tmp / "source.bin", big);
    // The file to download, sent over the direct connection.
    {
        UniqueFd source(::open((tmp / "source.bin").c_str(), O_RDONLY | O_CLOEXEC));
        const int fd = source.get();
        Reader reader = [fd](std::span<char> buf) -> Result<std::size_t> {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) return fail("read failed");
            return static_cast<std::size_t>(n);
        };
        ASSERT_TRUE(control->upload(reader, entry_path(dir, "remote.bin"), [](std::uint64_t) { return true; }));
    }

    FaultyLinkProxy proxy(direct.port);
    ASSERT_NE(proxy.port(), 0);
    ConnParams params = direct;
    params.port = proxy.port();
    auto through_proxy = trusting(params);
    ASSERT_TRUE(through_proxy) << through_proxy.error();
    (*through_proxy)->close();
    for (Stop stop : {Stop::cancel, Stop::shutdown}) {
        for (TransferDirection direction : {TransferDirection::download, TransferDirection::upload}) {
            const bool down = direction == TransferDirection::download;
            SCOPED_TRACE(std::string(stop_name(stop)) + (down ? " download" : " upload"));
            const fs::path local_dir = tmp / (std::string("local-") + stop_name(stop) + (down ? "-down" : "-up"));
            fs::create_directories(local_dir);
            const fs::path local = local_dir / "target.bin";
            const std::string remote_target = entry_path(dir, std::string("up-") + stop_name(stop) + ".bin");
            if (down) write_file(local, "the user's own file");
            else fs::copy_file(tmp / "source.bin", local);
            TransferJob job = make_job(1, direction, local, down ? entry_path(dir, "remote.bin") : remote_target);
            bool stalled = false;
            StoppedRun run = run_and_stop(params, paths, job, stop, [&](RecordingShell& shell) {
                if (!stalled && moved_at_least(shell, 2 * kMiB)) {
                    proxy.stall();
                    stalled = true;
                }
                return stalled;
            });
            ASSERT_FALSE(run.events.empty());
            EXPECT_EQ(run.events.back().state, "cancelled") << run.events.back().json;
            EXPECT_TRUE(run.ended_after) << "the job did not end within the bound";
            EXPECT_EQ(names_in(local_dir), std::vector<std::string>{"target.bin"}) << "nothing beside it";
            EXPECT_EQ(file_text(local), down ? std::string("the user's own file") : big);
            // Nothing arrived under the target's name, and the temporary went (over a new
            // connection: the old one is dead).
            auto listing = control->list(dir);
            ASSERT_TRUE(listing) << listing.error();
            std::vector<std::string> remote_names;
            for (const ListEntry& entry : listing->entries) remote_names.push_back(entry.name);
            EXPECT_EQ(remote_names, std::vector<std::string>{"remote.bin"});
        }
    }
    (void)control->remove_tree(dir);
}

// An SFTP upload stalled halfway, where the new connection that would remove its
// temporary afterwards stalls in its handshake too: the cancel still ends the job within
// seconds (the temporary stays on the server, as nothing reaches it). Needs the SSH
// server of scripts/test.
TEST(TransferStall, ACancelledSftpUploadDoesNotWaitOnACleanupConnectionThatStalls) {
    TempDir tmp;
    auto server = ssh_server(tmp);
    if (!server) GTEST_SKIP() << "TARROW_SSH_* not set";
    ConnParams params = server->params;
    const ConnectPaths paths = server->paths;
    auto control = open_trusting(params, paths);
    ASSERT_TRUE(control) << control.error();
    const std::string dir = entry_path(*(*control)->pwd(), "stall-cleanup-" + std::to_string(::getpid()));
    ASSERT_TRUE((*control)->mkdir(dir));

    FaultyLinkProxy proxy(params.port);
    ASSERT_NE(proxy.port(), 0);
    params.port = proxy.port();
    auto through_proxy = open_trusting(params, paths);
    ASSERT_TRUE(through_proxy) << through_proxy.error();
    (*through_proxy)->close();
    const fs::path local = fs::path(tmp / "local") / "source.bin";
    write_file(local, std::string(16 * kMiB, 's'));
    bool stalled = false;
    StoppedRun run = run_and_stop(params, paths, make_job(1, TransferDirection::upload, local, entry_path(dir, "up.bin")),
                                  Stop::cancel, [&](RecordingShell& shell) {
                                      if (!stalled && moved_at_least(shell, 2 * kMiB)) {
                                          proxy.stall();
                                          proxy.stall_new_links_after(0);
                                          stalled = true;
                                      }
                                      return stalled;
                                  });
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().state, "cancelled") << run.events.back().json;
    EXPECT_TRUE(run.ended_after) << "the job did not end within the bound";
    EXPECT_EQ(names_in(tmp / "local"), std::vector<std::string>{"source.bin"});
    (void)(*control)->remove_tree(dir);
}

// Where a connect can stop for good: a server that takes the TCP connection and never
// says a word, or a real server behind a proxy that passes only the first `passed` bytes
// the client sends.
struct ConnectStall {
    const char* name;
    Protocol protocol;
    std::optional<std::size_t> passed;  // none: the silent server, no proxy
};

// A transfer whose connect waits on a server that stopped answering: a cancel, or the
// application closing, ends the job "cancelled" within seconds with nothing left beside
// the local file, for a download and an upload alike. The cases behind the proxy need
// the SSH and FTP servers of scripts/test.
TEST(TransferStall, AConnectThatStallsEndsAtOnceWhenCancelledOrShutDown) {
    const ConnectStall stalls[] = {
        {"an FTP server that sends no greeting", Protocol::ftp, std::nullopt},
        {"an SSH server that sends no banner", Protocol::sftp, std::nullopt},
        {"an FTP login that stops after the greeting", Protocol::ftp, 0},
        {"an FTPS handshake that stops after AUTH TLS", Protocol::ftps, std::string_view("AUTH TLS\r\n").size()},
        {"an SSH handshake that stops after the server's banner", Protocol::sftp, 0},
        // What this client sends OpenSSH's server up to its password: the banner, the key
        // exchange, the service request and the "none" login request.
        {"an SSH login that stops before the password", Protocol::sftp, 24 + 816 + 48 + 16 + 44 + 68},
    };
    const std::pair<Stop, TransferDirection> stops[] = {{Stop::cancel, TransferDirection::download},
                                                        {Stop::cancel, TransferDirection::upload},
                                                        {Stop::shutdown, TransferDirection::download}};
    for (const ConnectStall& stall : stalls) {
        SCOPED_TRACE(stall.name);
        const bool ssh = stall.protocol == Protocol::sftp;
        ConnParams params;
        params.protocol = stall.protocol;
        params.host = "127.0.0.1";
        params.user = "user";
        params.password = "secret";
        params.accept_invalid_certs = true;
        std::optional<SilentServer> silent;
        std::optional<FaultyLinkProxy> proxy;
        if (!stall.passed) {
            silent.emplace();
            params.port = silent->port();
        } else {
            auto port = env(ssh ? "TARROW_SSH_PORT" : "TARROW_FTP_PORT");
            auto user = env(ssh ? "TARROW_SSH_USER" : "TARROW_FTP_USER");
            auto password = env(ssh ? "TARROW_SSH_PASSWORD" : "TARROW_FTP_PASSWORD");
            if (!port || !user || !password) {
                std::printf("skipped (its server is not running): %s\n", stall.name);
                continue;
            }
            proxy.emplace(static_cast<std::uint16_t>(std::stoi(*port)));
            params.port = proxy->port();
            params.user = *user;
            params.password = *password;
        }
        ASSERT_NE(params.port, 0);
        TempDir tmp;
        ConnectPaths paths;
        paths.known_hosts_path = tmp / "known_hosts";
        paths.home_dir = tmp.path();
        if (proxy) {
            // The host key is known, so that a connect that gets past the handshake goes on.
            if (ssh) {
                auto trusted = open_trusting(params, paths);
                ASSERT_TRUE(trusted) << trusted.error();
                (*trusted)->close();
            }
            proxy->stall_new_links_after(*stall.passed);
        }
        for (const auto& [stop, direction] : stops) {
            const bool down = direction == TransferDirection::download;
            SCOPED_TRACE(std::string(stop_name(stop)) + (down ? " download" : " upload"));
            const fs::path local_dir = tmp / (std::string(stop_name(stop)) + (down ? "-down" : "-up"));
            fs::create_directories(local_dir);
            const fs::path local = local_dir / "target.bin";
            write_file(local, "the user's own file");
            // The connect starts once the job is active, and is stuck a moment later.
            StoppedRun run = run_and_stop(params, paths, make_job(1, direction, local, "/stall-target.bin"), stop,
                                          [](RecordingShell& shell) { return !shell.events_for(1).empty(); });
            ASSERT_FALSE(run.events.empty());
            EXPECT_EQ(run.events.back().state, "cancelled") << run.events.back().json;
            EXPECT_TRUE(run.ended_after) << "the job did not end within the bound";
            EXPECT_EQ(names_in(local_dir), std::vector<std::string>{"target.bin"}) << "nothing beside it";
            EXPECT_EQ(file_text(local), "the user's own file");
        }
    }
}

}  // namespace
}  // namespace tarrow::transfer_test
