// A session's command stuck on a server that drips or says nothing: disconnect answers
// within seconds, and the command answers with an error instead of hanging on.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/ftp/fake_ftp_server.hpp"
#include "lib/app_state.hpp"
#include "lib/sessions/connect_session.hpp"
#include "lib/sessions/remote_steps.hpp"
#include "ftp/ftp_remote.hpp"
#include "integration/lib/stalling_proxy.hpp"
#include "open_remote/open_remote.hpp"
#include "remote/unique_fd.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

// Disconnects `session` while `command` is stuck on its server: disconnect answers
// within two seconds, and the command a moment later, failing with `error`.
template <class T>
void expect_disconnect_cuts(const std::shared_ptr<Session>& session, std::future<T>& command,
                            const std::string& error) {
    const auto asked = Clock::now();
    disconnect_blocking(session);
    EXPECT_LT(Clock::now() - asked, 2s) << "disconnect answered within two seconds";
    ASSERT_EQ(command.wait_for(2s), std::future_status::ready) << "the command answered too";
    T result = command.get();
    ASSERT_FALSE(result) << "the cut command fails";
    EXPECT_EQ(result.error(), error);
}

// A listing whose server sends one line a second and never ends it, and a folder
// creation the server never answers: each is cut by the session's disconnect, which
// answers within two seconds (a stuck command gets half a second to end on its own).
TEST(CommandStall, DisconnectCutsACommandThatIsStuckOnTheServer) {
    enum class Stuck { dripping_listing, silent_mkdir };
    for (Stuck stuck : {Stuck::dripping_listing, Stuck::silent_mkdir}) {
        const bool listing = stuck == Stuck::dripping_listing;
        SCOPED_TRACE(listing ? "dripping listing" : "silent mkdir");
        std::atomic<bool> stuck_now{false};
        ftp_test::FakeFtpServer server([&](ftp_test::FakeSession& s) {
            s.login();
            for (auto c = s.command(); c; c = s.command()) {
                if (c->starts_with("PWD")) {
                    s.send("257 \"/\"\r\n");
                } else if (c->starts_with("PASV")) {
                    s.answer_pasv();
                } else if (c->starts_with("LIST")) {
                    s.send("150 Here it comes\r\n");
                    UniqueFd data(s.accept_data());
                    stuck_now = true;
                    const std::string line = "-rw-r--r--   1 owner group        5 Jan 01  2020 drop.txt\r\n";
                    for (int i = 0; i < 120; ++i) {
                        if (::send(data.get(), line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
                        std::this_thread::sleep_for(1s);
                    }
                    s.send("426 Aborted\r\n");
                } else if (c->starts_with("MKD")) {
                    stuck_now = true;
                    // No answer: the next thing heard is the client going away.
                    while (s.command()) {
                    }
                    return;
                } else if (c->starts_with("QUIT")) {
                    s.send("221 Bye\r\n");
                    return;
                } else {
                    s.send("250 OK\r\n");
                }
            }
        });
        ASSERT_TRUE(server.listening());
        auto session = std::make_shared<Session>();
        session->params.protocol = Protocol::ftp;
        session->params.host = "127.0.0.1";
        session->params.port = server.port();
        session->params.user = "user";
        session->params.password = "secret";
        {
            auto opened = open_remote(session->params, session->paths);
            ASSERT_TRUE(opened) << opened.error();
            **session->conn.lock() = std::move(*opened);
        }
        auto command = std::async(std::launch::async, [session, listing]() -> Status {
            if (listing) {
                auto got = remote_list_blocking(session, "/");
                if (!got) return fail(got.error());
                return {};
            }
            return remote_mkdir_blocking(session, "/new");
        });
        const auto give_up = Clock::now() + 10s;
        while (!stuck_now && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(stuck_now);
        std::this_thread::sleep_for(1500ms);  // a few lines in: the listing goes on

        expect_disconnect_cuts(session, command, "Cancelled");
        auto conn = session->conn.lock();
        ASSERT_TRUE(conn);
        EXPECT_FALSE(**conn) << "the connection went with the disconnect";
    }
}

// An SFTP listing on a link that went silent (sshd behind a proxy that stops passing
// bytes): disconnect answers within two seconds and the listing fails. Needs the SSH
// server of scripts/test.
TEST(CommandStall, DisconnectCutsAnSftpListingOnASilentLink) {
    const char* port = std::getenv("TARROW_SSH_PORT");
    const char* user = std::getenv("TARROW_SSH_USER");
    const char* password = std::getenv("TARROW_SSH_PASSWORD");
    if (!port || !user || !password) GTEST_SKIP() << "TARROW_SSH_* not set";
    transfer_test::StallingProxy proxy(static_cast<std::uint16_t>(std::atoi(port)));
    ASSERT_NE(proxy.port(), 0);
    transfer_test::TempDir tmp;
    auto session = std::make_shared<Session>();
    session->params.protocol = Protocol::sftp;
    session->params.host = "127.0.0.1";
    session->params.port = proxy.port();
    session->params.user = user;
    session->params.password = password;
    session->paths.known_hosts_path = tmp / "known_hosts";
    session->paths.home_dir = tmp.path();
    {
        auto opened = open_remote(session->params, session->paths);
        if (!opened && opened.error().starts_with("HOSTKEY_UNKNOWN|")) {
            ConnParams trusting = session->params;
            trusting.trust_host_key = opened.error().substr(opened.error().rfind('|') + 1);
            opened = open_remote(trusting, session->paths);
        }
        ASSERT_TRUE(opened) << opened.error();
        **session->conn.lock() = std::move(*opened);
    }
    proxy.stall();
    auto listing = std::async(std::launch::async, [session] { return remote_list_blocking(session, "."); });
    std::this_thread::sleep_for(1500ms);
    expect_disconnect_cuts(session, listing, ".: Cancelled");
}

// A command that has to connect first, to a server that takes the TCP connection and
// never says a word (no FTP greeting, no SSH banner): disconnect answers within two
// seconds and the command fails "Cancelled" instead of waiting out the idle limit.
TEST(CommandStall, DisconnectCutsAConnectToASilentServer) {
    for (Protocol protocol : {Protocol::ftp, Protocol::sftp}) {
        SCOPED_TRACE(protocol_text(protocol));
        transfer_test::SilentServer server;
        ASSERT_NE(server.port(), 0);
        auto session = std::make_shared<Session>();
        session->params.protocol = protocol;
        session->params.host = "127.0.0.1";
        session->params.port = server.port();
        session->params.user = "user";
        session->params.password = "secret";
        auto command = std::async(std::launch::async, [session] { return remote_mkdir_blocking(session, "/new"); });
        std::this_thread::sleep_for(1s);  // the connect waits on the server by now
        expect_disconnect_cuts(session, command, "Cancelled");
    }
}

// A server that stops answering (a link gone silent): the command fails after the idle
// limit (short here; the application's is 30 seconds) with a text that says so, and the
// dead connection is replaced at once as after any broken connection, so the command is
// tried once more on a new one: it works where the new one answers.
TEST(CommandStall, ASilentServerFailsTheCommandAndTheNextConnectionIsTried) {
    struct Case {
        const char* name;
        int silent_connections;  // the first ones, counted from 0
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"the new connection answers", 1, std::nullopt},
        {"the new connection is silent too", 2,
         "Connection error: the server stopped answering: nothing came for 1 second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ftp_test::FakeFtpServer server([&](ftp_test::FakeSession& s) {
            s.login();
            for (auto cmd = s.command(); cmd; cmd = s.command()) {
                if (cmd->starts_with("MKD") && s.index() < c.silent_connections) {
                    while (s.command()) {
                    }
                    return;
                }
                if (cmd->starts_with("MKD")) s.send("257 \"/new\" created\r\n");
                else if (cmd->starts_with("NOOP")) s.send("200 OK\r\n");
                else s.send("250 OK\r\n");
            }
        });
        ASSERT_TRUE(server.listening());
        auto session = std::make_shared<Session>();
        session->params.protocol = Protocol::ftp;
        session->params.host = "127.0.0.1";
        session->params.port = server.port();
        session->params.user = "user";
        session->params.password = "secret";
        ftp::FtpTimeouts timeouts;
        timeouts.idle = 1s;
        Opener open = [&](const ConnParams& params, const ConnectPaths&, Interrupt* cut) -> Result<std::unique_ptr<Remote>> {
            return std::unique_ptr<Remote>(TRY(ftp::connect_ftp_with(params, timeouts, cut)));
        };
        const auto started = Clock::now();
        Status made = remote_mkdir_blocking(session, "/new", open);
        const auto took = Clock::now() - started;
        if (c.error) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), *c.error);
            EXPECT_GE(took, 2s) << "each connection had its idle limit";
        } else {
            EXPECT_TRUE(made) << made.error();
            EXPECT_GE(took, 1s);
        }
        EXPECT_LT(took, 10s);
        int mkdirs = 0;
        for (const std::string& line : server.commands()) mkdirs += line == "MKD /new";
        EXPECT_EQ(mkdirs, 2) << "tried on the silent connection, then once on a new one";
    }
}

}  // namespace
}  // namespace tarrow
