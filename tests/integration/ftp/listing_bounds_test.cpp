// Listings a real server does not send: without end, dripping, one line without end, and
// servers that take an abort in different ways. Each ends in its error with what was
// read bounded, and the connection answers the next command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_ftp_server.hpp"
#include "ftp/ftp_remote.hpp"
#include "ftp_test_support.hpp"
#include "remote/read_limit.hpp"

using namespace tarrow;
using ftp_test::FakeFtpServer;
using ftp_test::FakeSession;
using namespace std::chrono_literals;

namespace {

// Long enough that a busy machine does not stall the drips below for as long.
constexpr auto kIdle = 1000ms;
const ftp::FtpTimeouts kTimeouts{2000ms, 300ms, kIdle};

ConnParams fake_params(const FakeFtpServer& server) {
    ConnParams p;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    return p;
}

// Sends `block` again and again until the client hangs up; the bytes it took.
std::size_t send_without_end(int fd, const std::string& block) {
    std::size_t sent = 0;
    for (;;) {
        ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n <= 0) return sent;
        sent += static_cast<std::size_t>(n);
    }
}

// Sends `data` a byte at a time with `gap` between bytes.
std::size_t drip(int fd, const std::string& data, std::chrono::milliseconds gap) {
    for (char c : data) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return 0;
        std::this_thread::sleep_for(gap);
    }
    return data.size();
}

// A well-kept session: a one-line listing of "/", NOOP, QUIT.
void plain_session(FakeSession& s) {
    for (auto c = s.command(); c; c = s.command()) {
        if (c->starts_with("PWD")) s.send("257 \"/\"\r\n");
        else if (c->starts_with("PASV")) s.answer_pasv();
        else if (c->starts_with("LIST")) {
            s.send("150 Here\r\n");
            int fd = s.accept_data();
            ftp_test::send_all(fd, "type=file;size=1; next\r\n");
            ::close(fd);
            s.send("226 Done\r\n");
        } else if (c->starts_with("NOOP")) s.send("200 OK\r\n");
        else if (c->starts_with("QUIT")) {
            s.send("221 Bye\r\n");
            return;
        } else s.send("250 OK\r\n");
    }
}

struct Script {
    // Serves the first LIST's data connection; the bytes the client took.
    std::function<std::size_t(int fd)> data;
    // What the control connection says after that: the transfer's end, the abort.
    // False: the server hangs up there.
    std::function<bool(FakeSession&)> after;
    std::string folder = "/";  // what PWD says before the first LIST
};

// The server notices the broken data connection, then takes the ABOR.
bool aborted_as_usual(FakeSession& s) {
    s.send("426 Connection closed; transfer aborted\r\n");
    s.until("ABOR");
    s.send("226 Abort successful\r\n");
    return true;
}

FakeFtpServer serve(const Script& script, std::atomic<std::size_t>& sent) {
    return FakeFtpServer([&script, &sent](FakeSession& s) {
        s.login();
        if (s.index() == 0) {
            s.until("PWD");
            s.send("257 \"" + script.folder + "\"\r\n");
            s.until("PASV");
            s.answer_pasv();
            s.until("LIST");
            s.send("150 Here\r\n");
            int fd = s.accept_data();
            sent = script.data(fd);
            ::close(fd);
            if (!script.after(s)) return;
        }
        plain_session(s);
    });
}

// After a listing cut short, the same connection lists again, and its commands are in
// step: the listing is the new one, and alive() holds.
void expect_next_command_works(ftp::FtpRemote& remote) {
    auto next = remote.list("/");
    ASSERT_TRUE(next) << next.error();
    ASSERT_EQ(next->entries.size(), 1u);
    EXPECT_EQ(next->entries[0].name, "next");
    EXPECT_TRUE(remote.alive());
}

TEST(ListingBounds, HostileListingsEndInTheirErrorsWithWhatIsReadBounded) {
    struct Case {
        std::string name;
        Script script;
        std::string error;
        std::size_t most_sent;  // bytes the server got rid of before the client hung up
    };
    const std::string line = "-rw-r--r-- 1 u g 1 Jan 1 2020 notes.txt\r\n";
    const std::string long_folder = "/" + std::string(20000, 'd');
    std::string tiny_lines;
    for (int i = 0; i < 1000; ++i) tiny_lines += "type=file; x\r\n";
    // Whatever the kernel's buffers hold beyond what the client read.
    const std::size_t slack = 16u << 20;
    const Case cases[] = {
        // Every entry keeps the folder's name in its path: a short line in a long folder
        // costs what its entry holds.
        {"without end, in a long folder", {[&](int fd) { return send_without_end(fd, line); }, aborted_as_usual, long_folder},
         "the listing is larger than 64 MiB", slack},
        // An entry costs more than its line: the bound comes long before 64 MiB are read.
        {"tiny lines without end", {[&](int fd) { return send_without_end(fd, tiny_lines); }, aborted_as_usual},
         "the listing is larger than 64 MiB", kReadLimit / 4},
        {"one line without end", {[](int fd) { return send_without_end(fd, std::string(65536, 'a')); }, aborted_as_usual},
         "the listing is larger than 64 MiB", kReadLimit + slack},
        // Each byte comes well within the idle bound, until one does not.
        {"slow drip, then a stall",
         {[](int fd) {
              std::size_t sent = drip(fd, "type=file; dr", kIdle / 10);
              return sent + FakeSession::read_all(fd).size();  // until the client hangs up
          },
          aborted_as_usual},
         "the listing stalled: the server sent nothing for 1 second", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> sent{0};
        FakeFtpServer server = serve(c.script, sent);
        auto remote = ftp::connect_ftp_with(fake_params(server), kTimeouts);
        ASSERT_TRUE(remote) << remote.error();
        auto listing = (*remote)->list("/");
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error(), c.error);
        EXPECT_LE(sent.load(), c.most_sent);
        EXPECT_GT(sent.load(), 0u);
        expect_next_command_works(**remote);
        EXPECT_TRUE(server.received("ABOR"));
    }
}

// The idle bound is a wait for the next byte, not for the whole listing: a listing that
// drips in for longer than the bound, a byte at a time, arrives whole.
TEST(ListingBounds, ADripWithinTheIdleBoundArrivesWhole) {
    std::atomic<std::size_t> sent{0};
    const std::string data = "type=file; a\r\ntype=file; b\r\n";
    const Script script{[&](int fd) { return drip(fd, data, kIdle / 10); },
                        [](FakeSession& s) {
                            s.send("226 Done\r\n");
                            return true;
                        }};
    FakeFtpServer server = serve(script, sent);
    auto remote = ftp::connect_ftp_with(fake_params(server), kTimeouts);
    ASSERT_TRUE(remote) << remote.error();
    auto started = std::chrono::steady_clock::now();
    auto listing = (*remote)->list("/");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_GT(std::chrono::steady_clock::now() - started, kIdle);
    ASSERT_EQ(listing->entries.size(), 2u);
    EXPECT_EQ(listing->entries[1].name, "b");
    EXPECT_FALSE(server.received("ABOR"));
    expect_next_command_works(**remote);
}

// However the server takes the abort, the next command gets its own reply; a server
// that does not answer it at all is left for a fresh login.
TEST(ListingBounds, EveryWayOfTakingTheAbortLeavesTheNextCommandInStep) {
    struct Case {
        std::string name;
        std::function<bool(FakeSession&)> after;
        bool logs_in_again;
    };
    const Case cases[] = {
        {"426 for the transfer, 226 for the abort", aborted_as_usual, false},
        {"both at once after the abort",
         [](FakeSession& s) {
             s.until("ABOR");
             s.send("426 Transfer aborted\r\n226 Abort successful\r\n");
             return true;
         },
         false},
        // The transfer had ended on the server's side: its 226, then the abort's own.
        {"226 for the transfer, 226 for the abort",
         [](FakeSession& s) {
             s.send("226 Transfer complete\r\n");
             s.until("ABOR");
             s.send("226 ABOR command successful\r\n");
             return true;
         },
         false},
        {"the abort not understood",
         [](FakeSession& s) {
             s.send("426 Transfer aborted\r\n");
             s.until("ABOR");
             s.send("500 ABOR not understood\r\n");
             return true;
         },
         false},
        {"the abort never answered",
         [](FakeSession& s) {
             s.until("ABOR");
             s.until("QUIT");  // and not a word before it
             return false;
         },
         true},
        {"the control connection closed at the abort",
         [](FakeSession& s) {
             s.until("ABOR");
             return false;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> sent{0};
        // A line, then silence until the client hangs up.
        const Script script{[](int fd) {
                                ftp_test::send_all(fd, "type=file;size=1; first\r\n");
                                return FakeSession::read_all(fd).size();
                            },
                            c.after};
        FakeFtpServer server = serve(script, sent);
        auto remote = ftp::connect_ftp_with(fake_params(server), kTimeouts);
        ASSERT_TRUE(remote) << remote.error();
        auto listing = (*remote)->list("/");
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error(), "the listing stalled: the server sent nothing for 1 second");
        expect_next_command_works(**remote);
        auto commands = server.commands();
        auto logins = std::count(commands.begin(), commands.end(), "USER u");
        EXPECT_EQ(logins, c.logs_in_again ? 2 : 1);
    }
}

}  // namespace
