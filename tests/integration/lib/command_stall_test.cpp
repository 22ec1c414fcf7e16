// A session's command stuck on a server that drips or says nothing: disconnect answers
// within seconds, and the command answers with an error instead of hanging on; a listing
// the page gives up stops the same way.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/ftp/fake_ftp_server.hpp"
#include "integration/ftp/fake_listings.hpp"
#include "lib/app_state.hpp"
#include "lib/sessions/abandon_listings.hpp"
#include "lib/sessions/connect_session.hpp"
#include "lib/sessions/remote_steps.hpp"
#include "ftp/ftp_remote.hpp"
#include "integration/lib/faulty_link_proxy.hpp"
#include "integration/lib/trusting_connect.hpp"
#include "open_remote/open_remote.hpp"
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

// A session whose command connection is open, as connect leaves it, or null; an SSH
// server's key is trusted on first sight.
std::shared_ptr<Session> connected_session(ConnParams params, ConnectPaths paths = {}) {
    auto session = std::make_shared<Session>();
    session->params = std::move(params);
    session->paths = std::move(paths);
    auto opened = transfer_test::open_trusting(session->params, session->paths);
    if (!opened) {
        ADD_FAILURE() << opened.error();
        return nullptr;
    }
    **session->conn.lock() = std::move(*opened);
    return session;
}

// The SSH server of scripts/test behind a proxy whose link can be made to go silent, and a
// session on it through the proxy (null when it could not be opened).
struct ProxiedSftp {
    static bool available() {
        return std::getenv("TARROW_SSH_PORT") && std::getenv("TARROW_SSH_USER") && std::getenv("TARROW_SSH_PASSWORD");
    }
    ProxiedSftp() {
        ConnParams params;
        params.protocol = Protocol::sftp;
        params.host = "127.0.0.1";
        params.port = proxy.port();
        params.user = std::getenv("TARROW_SSH_USER");
        params.password = std::getenv("TARROW_SSH_PASSWORD");
        ConnectPaths paths;
        paths.known_hosts_path = tmp / "known_hosts";
        paths.home_dir = tmp.path();
        if (proxy.port() != 0) session = connected_session(std::move(params), std::move(paths));
    }
    transfer_test::FaultyLinkProxy proxy{static_cast<std::uint16_t>(std::atoi(std::getenv("TARROW_SSH_PORT")))};
    transfer_test::TempDir tmp;
    std::shared_ptr<Session> session;
};

// The names a listing holds, in its order.
std::vector<std::string> names_in(const Listing& listing) {
    std::vector<std::string> names;
    for (const ListEntry& entry : listing.entries) names.push_back(entry.name);
    return names;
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
                    ftp_test::drip_listing(s, stuck_now);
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
        auto session = connected_session(fake_ftp_params(server.port()));
        ASSERT_TRUE(session);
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
    if (!ProxiedSftp::available()) GTEST_SKIP() << "TARROW_SSH_* not set";
    ProxiedSftp sftp;
    ASSERT_NE(sftp.proxy.port(), 0);
    auto session = sftp.session;
    ASSERT_TRUE(session);
    sftp.proxy.stall();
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

// The page gives a listing up when a newer one of the pane takes its place: it sends
// abandon_listings, then the newer listing. A listing that drips is cut (it fails
// "Cancelled") and its connection dropped, so the newer one answers within seconds on a
// new connection; one about to end is left to end; listings not given up are all answered.
TEST(CommandStall, AListingThePageGivesUpStopsAndTheNextOneAnswers) {
    struct Case {
        const char* name;
        const char* first;  // a folder of folder_server
        bool given_up;      // else the second listing is sent at once, the first still running
        std::optional<std::string> first_error;
        int logins;
    };
    const Case cases[] = {
        {"a dripping listing given up", "/drip", true, "Cancelled", 2},
        {"a listing about to end given up", "/slow", true, std::nullopt, 1},
        {"two listings at once, neither given up", "/slow", false, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> first_running{false};
        ftp_test::FakeFtpServer server(ftp_test::folder_server(first_running));
        ASSERT_TRUE(server.listening());
        AppState state;
        auto session = connected_session(fake_ftp_params(server.port()));
        ASSERT_TRUE(session);
        (*state.sessions.lock())->emplace("s1", session);

        // As remote_list does: the flag in place when the listing is asked for.
        auto list = [&](const std::string& path) {
            return remote_list_blocking(session, path, open_remote, listing_flag(*session).value());
        };
        auto first = std::async(std::launch::async, [&] { return list(c.first); });
        if (c.given_up) {
            const auto give_up = Clock::now() + 10s;
            while (!first_running && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(first_running);
            ASSERT_TRUE(abandon_listings(state, "s1"));
        }
        const auto asked = Clock::now();
        auto second = list("/b");
        EXPECT_LT(Clock::now() - asked, 8s) << "the newer listing answered within seconds";
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->path, "/b");
        EXPECT_EQ(names_in(*second), std::vector<std::string>{"b.txt"});

        ASSERT_EQ(first.wait_for(5s), std::future_status::ready) << "the first listing answered too";
        auto answered = first.get();
        if (c.first_error) {
            ASSERT_FALSE(answered);
            EXPECT_EQ(answered.error(), *c.first_error);
        } else {
            ASSERT_TRUE(answered) << answered.error();
            EXPECT_EQ(names_in(*answered), std::vector<std::string>{"slow.txt"});
        }
        int logins = 0;
        for (const std::string& line : server.commands()) logins += line.starts_with("USER ");
        EXPECT_EQ(logins, c.logins) << "a cut connection is replaced, a whole one kept";
        EXPECT_FALSE(abandon_listings(state, "s2")) << "no such session";
    }
}

// The same against the SSH server, the first listing on a link gone silent (sshd behind
// a proxy that stops passing bytes; connections made later pass). Needs the SSH server
// of scripts/test.
TEST(CommandStall, AnSftpListingThePageGivesUpOnASilentLinkStopsAndTheNextOneAnswers) {
    if (!ProxiedSftp::available()) GTEST_SKIP() << "TARROW_SSH_* not set";
    ProxiedSftp sftp;
    ASSERT_NE(sftp.proxy.port(), 0);
    AppState state;
    auto session = sftp.session;
    ASSERT_TRUE(session);
    (*state.sessions.lock())->emplace("s1", session);
    const std::string folder = "given-up-" + std::to_string(::getpid());
    ASSERT_TRUE(remote_mkdir_blocking(session, folder));

    sftp.proxy.stall();
    auto list = [&] { return remote_list_blocking(session, ".", open_remote, listing_flag(*session).value()); };
    auto first = std::async(std::launch::async, list);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(abandon_listings(state, "s1"));
    const auto asked = Clock::now();
    auto second = list();
    EXPECT_LT(Clock::now() - asked, 8s) << "the newer listing answered within seconds";
    ASSERT_TRUE(second) << second.error();
    auto names = names_in(*second);
    EXPECT_NE(std::find(names.begin(), names.end(), folder), names.end()) << "the folder made before";

    ASSERT_EQ(first.wait_for(5s), std::future_status::ready) << "the first listing answered too";
    auto answered = first.get();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), ".: Cancelled");
    EXPECT_TRUE(remote_delete_blocking(session, folder, true));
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
        session->params = fake_ftp_params(server.port());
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
