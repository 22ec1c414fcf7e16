// Replies and listings a real server never sends, from a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include "fake_ftp_server.hpp"
#include "ftp/ftp_remote.hpp"
#include "ftp_test_support.hpp"

using namespace tarrow;
using ftp_test::FakeFtpServer;
using ftp_test::FakeSession;

namespace {

ConnParams fake_params(const FakeFtpServer& server, Protocol protocol = Protocol::ftp) {
    ConnParams p;
    p.protocol = protocol;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    return p;
}

// The values are given by position, so their order matters. Cases where the server never opens its
// data connection run until a wait expires, and these limits bound how long that takes.
const ftp::FtpTimeouts kShort{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)};

// Gives all tests the same short limits. The tests declare the server before the remote, so at the
// end of the scope the remote is destroyed first, while the server object still exists.
Result<std::unique_ptr<ftp::FtpRemote>> connect(const ConnParams& p) { return ftp::connect_ftp_with(p, kShort); }

// Serves one LIST: PASV on `pasv_ip`, the data lines, then `final_reply`.
void serve_list(FakeSession& s, const std::string& data, const char* final_reply = "226 Done\r\n",
                const char* pasv_ip = "127.0.0.1", std::string* from = nullptr) {
    // The caller must already have consumed the PASV command, because only its reply is sent here.
    s.answer_pasv(pasv_ip);
    // If LIST does not come, no data connection is accepted and no final reply is sent.
    if (!s.until("LIST")) return;
    s.send("150 Here it comes\r\n");
    // A null from is passed straight through; only the PASV address test hands in a string to read
    // the address from.
    int fd = s.accept_data(from);
    ftp_test::send_all(fd, data);
    ::close(fd);
    // Sent only after the data socket is closed, since closing it is what marks the end of the
    // listing. The client needs both: a complete listing followed by a 451 here still counts as a
    // failed one.
    s.send(final_reply);
}

TEST(FakeFtp, GreetingsBecomeTheWelcomeText) {
    struct Case {
        std::string greeting;
        std::string welcome;
    };
    // The last line break is dropped while inner ones stay. In the third case the two bad bytes FF
    // FF become a single U+FFFD, and the lone lead byte C3 becomes another. The literals are split
    // before "b" because a hex escape would otherwise take that letter as one more digit.
    const Case cases[] = {
        {"220 Ready\r\n", "220 Ready"},
        {"220-Line one\r\n220-Line two\r\n220 Ready\r\n", "220-Line one\r\n220-Line two\r\n220 Ready"},
        {"220 a\xFF\xFF" "b \xC3\r\n", "220 a\xEF\xBF\xBD" "b \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        FakeFtpServer server([&](FakeSession& s) {
            s.login(c.greeting);
            // Keeps the session open until the client logs out. A script that returns ends its
            // session, which is what the empty script of the "closed at once" case relies on.
            s.until("QUIT");
        });
        auto remote = connect(fake_params(server));
        ASSERT_TRUE(remote) << remote.error();
        EXPECT_EQ((*remote)->welcome(), c.welcome);
    }
}

TEST(FakeFtp, ConnectFailuresHaveTheirTexts) {
    struct Case {
        std::string name;
        std::function<void(FakeSession&)> script;
        Protocol protocol;
        // The star form serves the failed handshake, where the text after "Connection error: " is
        // not pinned down.
        std::string error;  // exact, or a prefix when it ends with "*"
    };
    // One reply line of 300004 characters, above the 262144 limit, so the client has to give up
    // before it reaches the closing "220 end". The script then waits for a command, which keeps
    // the connection open, so that the error comes from the size and not from a disconnect.
    const std::string huge = "220-" + std::string(300000, 'x') + "\r\n220 end\r\n";
    const Case cases[] = {
        {"greeting 421", [](FakeSession& s) { s.send("421 Too busy\r\n"); }, Protocol::ftp,
         "Invalid response: [421] 421 Too busy\r\n"},
        // The TLS setup is made ready while the greeting is awaited; the greeting still speaks first.
        {"greeting 421 over FTPS", [](FakeSession& s) { s.send("421 Too busy\r\n"); }, Protocol::ftps,
         "Invalid response: [421] 421 Too busy\r\n"},
        {"oversized greeting", [&](FakeSession& s) { s.send(huge); s.command(); }, Protocol::ftp,
         "Connection error: the server sent a reply larger than 262144 bytes"},
        {"closed at once", [](FakeSession&) {}, Protocol::ftp,
         "Connection error: connection closed before the response"},
        {"malformed greeting", [](FakeSession& s) { s.send("hello\r\n"); }, Protocol::ftp,
         "Response contains an invalid syntax"},
        {"password refused",
         [](FakeSession& s) {
             // The script answers by position and does not look at what it receives: the first
             // command is taken as USER, the second as PASS. A refused password gets the "Login
             // failed: " prefix, unlike the refused TYPE further down.
             s.send("220 Hi\r\n");
             s.command();
             s.send("331 Pass\r\n");
             s.command();
             s.send("530 Login incorrect.\r\n");
         },
         Protocol::ftp, "Login failed: Invalid response: [530] 530 Login incorrect.\r\n"},
        {"plain server asked for TLS",
         [](FakeSession& s) {
             s.send("220 Plain only\r\n");
             s.command();
             s.send("500 AUTH not understood\r\n");
             // Keeps reading after the refusal, so that a USER sent in the clear would be recorded
             // and caught by the check at the end of the loop.
             s.command();  // whatever follows must not be a login
         },
         Protocol::ftps, "TLS negotiation failed: Invalid response: [500] 500 AUTH not understood\r\n"},
        {"no TLS after 234",
         [](FakeSession& s) {
             s.send("220 Hi\r\n");
             s.command();
             s.send("234 Go ahead\r\n");
             // The 234 makes the client start its handshake, and this plain text arrives where a
             // TLS record is expected. The failure must be reported as a TLS one, not as a bad FTP
             // reply.
             s.send("this is not a TLS handshake\r\n");
             s.command();
         },
         Protocol::ftps, "TLS negotiation failed: Connection error: *"},
        {"TYPE refused",
         [](FakeSession& s) {
             s.send("220 Hi\r\n");
             s.command();
             // A 230 to USER completes the login without PASS, so the next command read is TYPE.
             // Its refusal fails the whole connect, with the server's reply as the error and no
             // prefix.
             s.send("230 In\r\n");
             s.command();
             s.send("504 No binary\r\n");
         },
         Protocol::ftp, "Invalid response: [504] 504 No binary\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server(c.script);
        auto remote = connect(fake_params(server, c.protocol));
        ASSERT_FALSE(remote);
        // Drops the star and compares the rest as a prefix; all other texts must match in full,
        // including the line break kept from the server's reply.
        if (c.error.ends_with("*"))
            EXPECT_TRUE(remote.error().starts_with(c.error.substr(0, c.error.size() - 1))) << remote.error();
        else
            EXPECT_EQ(remote.error(), c.error);
        // Refused TLS never falls back to a login in the clear.
        EXPECT_FALSE(server.received_prefix("USER") && c.protocol == Protocol::ftps);
    }
}

TEST(FakeFtp, RefusedConnection) {
    std::uint16_t port = 0;
    ::close(ftp_test::listen_socket("127.0.0.1", port));  // a port nobody listens on now
    ConnParams p;
    p.host = "127.0.0.1";
    p.port = port;
    auto refused = connect(p);
    ASSERT_FALSE(refused);
    // 111 is ECONNREFUSED on Linux, so the expected text holds on that platform.
    EXPECT_EQ(refused.error(), "Connection error: Connection refused (os error 111)");
}

TEST(FakeFtp, LoginLines) {
    struct Case {
        std::string user, password;
        // When true, PASS must be skipped: "alice" goes straight from USER to TYPE even though a
        // password is given.
        bool user_done;  // the server answers USER with 230
        std::vector<std::string> sent;
    };
    // A user name of blanks only, or an empty one, becomes "anonymous"; guestuser@ fills in only
    // when the password is empty too. Any other name is sent untrimmed, so " bob " gives two
    // spaces after USER, one as separator and one from the name. A named user with an empty
    // password still sends "PASS " with nothing behind it.
    const Case cases[] = {
        {"   ", "", false, {"USER anonymous", "PASS guestuser@", "TYPE I"}},
        {"", "me@example.org", false, {"USER anonymous", "PASS me@example.org", "TYPE I"}},
        {" bob ", "", false, {"USER  bob ", "PASS ", "TYPE I"}},
        {"alice", "secret", true, {"USER alice", "TYPE I"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        FakeFtpServer server([&](FakeSession& s) {
            s.send("220 Hi\r\n");
            for (auto line = s.command(); line; line = s.command()) {
                if (line->starts_with("USER")) s.send(c.user_done ? "230 In\r\n" : "331 Pass\r\n");
                else if (line->starts_with("PASS")) s.send("230 In\r\n");
                else if (line->starts_with("TYPE")) s.send("200 OK\r\n");
                else if (line->starts_with("QUIT")) {
                    s.send("221 Bye\r\n");
                    return;
                }
            }
        });
        auto p = fake_params(server);
        p.user = c.user;
        p.password = c.password;
        auto remote = connect(p);
        ASSERT_TRUE(remote) << remote.error();
        (*remote)->close();
        // Destroys the remote itself, not just its connection, before the recorded commands are
        // read.
        remote->reset();
        auto sent = server.commands();
        // Guards the iterator arithmetic below, which would run past the end if fewer commands had
        // arrived. Only the first commands are compared, because the logout follows them.
        ASSERT_GE(sent.size(), c.sent.size());
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(c.sent.size())), c.sent);
    }
}

TEST(FakeFtp, PasvReplyNeverRedirectsTheDataConnection) {
    std::string from;
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        s.until("PWD");
        s.send("257 \"/\" is here\r\n");
        // The reply names 127.0.0.2; the server only listens on 127.0.0.1.
        s.until("PASV");
        // The address is stored before the 226 goes out, and list() needs that final reply to
        // succeed, so the test thread reads the string only after it has been written.
        serve_list(s, "type=file;size=1; f\r\n", "226 Done\r\n", "127.0.0.2", &from);
        s.until("QUIT");
    });
    auto remote = connect(fake_params(server));
    ASSERT_TRUE(remote) << remote.error();
    auto listing = (*remote)->list("/");
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->entries.size(), 1u);
    // The successful listing shows that the data connection reached the server; this shows it was
    // made over the control connection's address and not the one named in the reply.
    EXPECT_EQ(from, "127.0.0.1");
}

TEST(FakeFtp, ListingDataAndFinalReply) {
    // Mixes two line formats, bare LF with CRLF, and a last line without an ending. Of the five
    // lines the two empty ones are dropped, which leaves the three entries in the order they were
    // sent. The stray FF byte in the second name becomes U+FFFD.
    std::string data = "drwxr-xr-x 2 u g 0 Jan 1 2020 dir\r\n-rw-r--r-- 1 u g 3 Jan 1 2020 a\xFF.txt\n\n\r\n"
                       "type=file;size=1; last-without-line-end";
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        s.until("PWD");
        s.send("257 \"/a \"\"b\"\" c\" is current\r\n");
        s.until("PASV");
        serve_list(s, data);
        // Second listing: all lines arrive, but the server reports a failure.
        s.until("PWD");
        s.send("257 \"/pub\"\r\n");
        s.until("PASV");
        // The same data as before, so the 451 alone decides: the entries that arrived are
        // discarded and the caller gets only the error.
        serve_list(s, data, "451 Local error\r\n");
        // Third: the folder cannot be entered.
        s.until("CWD");
        s.send("550 No such folder\r\n");
        s.until("QUIT");
    });
    auto remote = connect(fake_params(server));
    ASSERT_TRUE(remote) << remote.error();
    // The folder asked for is "/pub/", but the result's path, and the entry paths built on it,
    // come from the server's PWD reply. remove_tree does the opposite and builds on the path it
    // was given.
    auto listing = (*remote)->list("/pub/");
    ASSERT_TRUE(listing) << listing.error();
    // The PWD reply's text between the first and last quote, doubled quotes kept.
    EXPECT_EQ(listing->path, "/a \"\"b\"\" c");
    EXPECT_EQ(listing->parent, "/");
    EXPECT_EQ(listing->entries[0].path, "/a \"\"b\"\" c/dir");
    ASSERT_EQ(listing->entries.size(), 3u);
    EXPECT_EQ(listing->entries[0].name, "dir");
    EXPECT_EQ(listing->entries[1].name, "a\xEF\xBF\xBD.txt");
    EXPECT_EQ(listing->entries[2].name, "last-without-line-end");

    auto failed = (*remote)->list("/pub");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Invalid response: [451] 451 Local error\r\n");

    // Also shows that the failed listing before it left the control connection usable, since this
    // command gets its own 550.
    auto refused = (*remote)->list("/nowhere");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid response: [550] 550 No such folder\r\n");
    auto sent = server.commands();
    EXPECT_EQ(sent.back(), "CWD /nowhere");  // no PWD or LIST after a refused CWD
}

TEST(FakeFtp, SmallOperationsOnTheWire) {
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        // Decides how PWD is answered: "/" in quotes once CWD / has succeeded, otherwise a 257
        // without quotes. The order of the calls below therefore matters.
        bool at_root = false;  // a rename lists the folder of the new name first
        for (auto c = s.command(); c; c = s.command()) {
            if (*c == "SIZE /n") s.send("213 12345\r\n");
            else if (*c == "SIZE /big") s.send("213 99999999999999999999999\r\n");
            else if (*c == "SIZE /word") s.send("213 12 bytes\r\n");
            else if (*c == "SIZE /vt") s.send("213 size\v77\v\r\n");
            else if (c->starts_with("SIZE")) s.send("550 Not a plain file\r\n");
            else if (*c == "RNFR /missing") s.send("550 No such file\r\n");
            else if (c->starts_with("RNFR")) s.send("350 Ready\r\n");
            else if (c->starts_with("CWD /locked")) {
                // remove_dir("/locked/sub") passes through here, which is why the later pwd() gets
                // the reply without quotes. Were the flag left set by the renames, pwd() would
                // succeed.
                at_root = false;
                s.send("550 No\r\n");
            } else if (*c == "CWD /") {
                at_root = true;
                s.send("250 OK\r\n");
            } else if (c->starts_with("PWD") && at_root) s.send("257 \"/\"\r\n");
            else if (c->starts_with("PWD")) s.send("257 no quotes here\r\n");
            else if (*c == "PASV") serve_list(s, "-rw-r--r-- 1 u g 5 Jan 01  2024 taken\r\n");
            else if (c->starts_with("NOOP")) {
                s.send("200 OK\r\n");
            } else if (c->starts_with("QUIT")) {
                s.send("221 Bye\r\n");
                return;
            } else s.send("250 OK\r\n");
        }
    });
    auto remote = connect(fake_params(server));
    ASSERT_TRUE(remote) << remote.error();
    auto& r = **remote;
    EXPECT_EQ(r.size("/n"), std::optional<std::uint64_t>(12345));
    // The number does not fit in 64 bits, so there is no value instead of a wrapped one. "12
    // bytes" gives none either, while "size" and 77 parted by vertical tabs give 77: the number
    // has to be the last word of the reply.
    EXPECT_FALSE(r.size("/big"));
    EXPECT_FALSE(r.size("/word"));
    EXPECT_EQ(r.size("/vt"), std::optional<std::uint64_t>(77));  // a vertical tab is white space too
    EXPECT_FALSE(r.size("/dir"));

    auto rename = r.rename("/missing", "/b");
    ASSERT_FALSE(rename);
    EXPECT_EQ(rename.error(), "Invalid response: [550] 550 No such file\r\n");
    // Must stand before the successful rename below, which does send RNTO. A refused RNFR ends the
    // rename at once.
    EXPECT_FALSE(server.received_prefix("RNTO"));
    // A name the folder's listing shows is never renamed onto.
    auto taken = r.rename("/a", "/taken");
    ASSERT_FALSE(taken);
    // The client makes this text itself after listing "/", where the server shows "taken". It
    // stops before RNFR, so the server never gets the chance to overwrite the entry.
    EXPECT_EQ(taken.error(), "/taken already exists");
    EXPECT_FALSE(server.received_prefix("RNFR /a"));
    EXPECT_TRUE(r.rename("/a", "/b"));
    EXPECT_TRUE(server.received("RNTO /b"));

    // The parent first (its refusal does not matter), then RMD with the whole path.
    EXPECT_TRUE(r.remove_dir("/locked/sub"));
    // A name without a slash has no parent to enter, so no CWD comes between the two RMD commands
    // checked below.
    EXPECT_TRUE(r.remove_dir("plain"));
    auto sent = server.commands();
    auto at = std::find(sent.begin(), sent.end(), "CWD /locked");
    ASSERT_NE(at, sent.end());
    EXPECT_EQ(*(at + 1), "RMD /locked/sub");
    EXPECT_EQ(*(at + 2), "RMD plain");

    auto pwd = r.pwd();
    ASSERT_FALSE(pwd);
    EXPECT_EQ(pwd.error(), "Invalid response: [257] 257 no quotes here\r\n");

    // A line break in a path is never sent.
    auto smuggled = r.delete_file("/a\r\nDELE /b");
    ASSERT_FALSE(smuggled);
    EXPECT_EQ(smuggled.error(), "Connection error: FTP command must not contain CR or LF");
    EXPECT_FALSE(server.received_prefix("DELE"));
    // The rejected path fails before anything is written, so the connection stays in step and can
    // be used further.
    EXPECT_TRUE(r.alive());
}

TEST(FakeFtp, RemoveTreeStaysInsideTheFolder) {
    struct Case {
        std::string name;
        std::string pwd_reply;
        std::string listing;
        std::string error;  // empty: success
        std::vector<std::string> deletes;
    };
    // The explicit length 21 keeps the NUL inside the string: 14 characters up to "nul", the NUL,
    // "name" and the line break. Without it the text would end at "nul" and become a harmless
    // entry. The five unusable names are skipped without failing the removal, so only "ok" is
    // deleted.
    const Case cases[] = {
        // The server claims another folder; children are still taken under the one asked for.
        {"lying PWD", "257 \"/\"\r\n", "-rw-r--r-- 1 u g 1 Jan 1 2020 f\r\n", "", {"DELE /victim/tree/f"}},
        // Separators, NUL, dot names are never turned into paths.
        {"hostile names", "257 \"/victim/tree\"\r\n",
         "type=file; ../../etc/passwd\r\ntype=file; a/b\r\ntype=dir; ..\r\ntype=cdir; .\r\n" +
             std::string("type=file; nul\0name\r\n", 21) + "type=file; ok\r\n",
         "", {"DELE /victim/tree/ok"}},
        // "\" is an ordinary character: the entry is deleted by its own name.
        {"backslash", "257 \"/victim/tree\"\r\n", "type=file; a\r\ntype=file; b\\..\\..\\x\r\n",
         "", {"DELE /victim/tree/a", "DELE /victim/tree/b\\..\\..\\x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server([&](FakeSession& s) {
            s.login();
            s.until("PWD");
            s.send(c.pwd_reply);
            s.until("PASV");
            // One listing is served and no more, so the ".." and "." folder entries must not lead
            // the client into another LIST.
            serve_list(s, c.listing);
            s.until("QUIT");
        });
        auto remote = connect(fake_params(server));
        ASSERT_TRUE(remote) << remote.error();
        auto removed = (*remote)->remove_tree("/victim/tree");
        if (c.error.empty()) {
            EXPECT_TRUE(removed) << removed.error();
            // The folder itself goes last, by the path the caller gave, whatever PWD claimed.
            EXPECT_TRUE(server.received("RMD /victim/tree"));
        } else {
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error(), c.error);
            EXPECT_FALSE(server.received_prefix("RMD"));
        }
        std::vector<std::string> deletes;
        for (const auto& line : server.commands())
            if (line.starts_with("DELE")) deletes.push_back(line);
        // Compares the whole sequence, so an extra DELE fails the test just as a missing one does.
        EXPECT_EQ(deletes, c.deletes);
    }
}

TEST(FakeFtp, BrokenTransfers) {
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        // A download cut off: part of the data, then the server reports the loss.
        s.until("PASV");
        s.answer_pasv();
        s.until("RETR");
        s.send("150 Sending\r\n");
        int fd = s.accept_data();
        ftp_test::send_all(fd, "partial");
        ::close(fd);
        // The data connection was closed in the normal way, which looks like the end of the file.
        // Only this reply tells the client that "partial" is not the whole of it.
        s.send("426 Connection closed; transfer aborted.\r\n");
        // The next download: the whole server goes away.
        s.until("PASV");
        s.answer_pasv();
        s.until("RETR");
        s.send("150 Sending\r\n");
        fd = s.accept_data();
        // The script ends after this without a final reply, which closes the control connection
        // too. The client reads the data to its end, then finds the connection gone while it waits
        // for the reply.
        ftp_test::send_all(fd, "cut");
        ::close(fd);
    });
    auto remote = connect(fake_params(server));
    ASSERT_TRUE(remote) << remote.error();
    ftp_test::Sink sink;
    auto cut = (*remote)->download("/f", sink.writer(), [](std::uint64_t) { return true; });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Invalid response: [426] 426 Connection closed; transfer aborted.\r\n");
    auto gone = (*remote)->download("/g", sink.writer(), [](std::uint64_t) { return true; });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Connection error: connection closed before the response");
    // Unlike the 426 before it, which left the connection good enough for a second download, this
    // loss is final.
    EXPECT_FALSE((*remote)->alive());
}

TEST(FakeFtp, ActiveModeWaitsOnlySoLong) {
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        for (auto c = s.command(); c; c = s.command()) {
            // The port offered by the client is accepted but never connected to. After the 150 the
            // client waits for a connection, and only its own time limit ends that wait.
            if (c->starts_with("PORT")) s.send("200 PORT OK\r\n");
            else if (c->starts_with("LIST")) s.send("150 Opening\r\n");  // and never connects
            else if (c->starts_with("PWD")) s.send("257 \"/\"\r\n");
            else if (c->starts_with("QUIT")) {
                s.send("221 Bye\r\n");
                return;
            } else s.send("250 OK\r\n");
        }
    });
    auto p = fake_params(server);
    p.passive = false;
    auto remote = connect(p);
    ASSERT_TRUE(remote) << remote.error();
    auto listing = (*remote)->list("/");
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Connection error: connection timed out");
    EXPECT_TRUE(server.received_prefix("PORT 127,0,0,1,"));
}

// A data command the server accepted whose data connection then fails: the transfer's
// final reply still comes, and the next command must get its own reply, not that one.
// A local failure (writer, reader) passes its text through unchanged, with no ABOR and
// no DELE: the server ends the transfer itself when the data connection closes.
TEST(FakeFtp, AFailedDataConnectionLeavesTheNextReplyInStep) {
    struct Case {
        std::string name;
        bool passive;
        // Must consume all commands of the operation and send its final reply, because the shared
        // script goes on with the PWD that tests whether the replies are still in step.
        std::function<void(FakeSession&)> transfer;  // from the data command's setup to its final reply
        std::function<Status(ftp::FtpRemote&)> op;
        std::string error;
    };
    // True tells the transfer to go on; false would cancel it, as the cancel tests do.
    auto unused_progress = [](std::uint64_t) { return true; };
    const Case cases[] = {
        {"active mode: the server never connects", false,
         [](FakeSession& s) {
             s.until("PORT");
             s.send("200 PORT OK\r\n");
             s.until("LIST");
             // Both at once: the 425 is already waiting when the client gives up.
             s.send("150 Opening\r\n425 Can't open data connection\r\n");
         },
         [](ftp::FtpRemote& r) -> Status {
             // Only the error matters here: TRY returns it from the lambda as a Status, and a
             // listing that did succeed would be dropped.
             TRY(r.list("/"));
             return {};
         },
         "Connection error: connection timed out"},
        {"download: the data connection is reset", true,
         [](FakeSession& s) {
             s.until("PASV");
             s.answer_pasv();
             s.until("RETR");
             s.send("150 Sending\r\n");
             int fd = s.accept_data();
             // Lingering switched on with a time of zero makes close() send a reset instead of a
             // normal end. The client's read then fails with ECONNRESET, 104 on Linux, and that
             // error is reported in place of the 426 that follows.
             linger hard{1, 0};
             setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
             ::close(fd);
             s.send("426 Connection reset\r\n");
         },
         [&](ftp::FtpRemote& r) {
             ftp_test::Sink sink;
             return r.download("/f", sink.writer(), unused_progress);
         },
         "Connection reset by peer (os error 104)"},
        {"download: the local writer fails", true,
         [](FakeSession& s) {
             s.until("PASV");
             s.answer_pasv();
             s.until("RETR");
             s.send("150 Sending\r\n");
             int fd = s.accept_data();
             ftp_test::send_all(fd, "some bytes");
             // The failing writer makes the client drop the data connection, and this read waits
             // for that. The 426 is thus sent only after the client has given up, and must still
             // be taken off the control connection.
             FakeSession::read_all(fd);  // until the client drops it
             ::close(fd);
             s.send("426 Transfer aborted\r\n");
         },
         [&](ftp::FtpRemote& r) {
             return r.download("/f", [](std::span<const char>) -> Status { return fail("/dl/f: No space left on device (os error 28)"); },
                               unused_progress);
         },
         "/dl/f: No space left on device (os error 28)"},
        {"upload: the local reader fails", true,
         [](FakeSession& s) {
             // Nothing is at the target yet: the folder's listing shows no entry of that name.
             s.until("PASV");
             serve_list(s, "");
             s.until("PASV");
             s.answer_pasv();
             s.until("STOR");
             s.send("150 Go ahead\r\n");
             int fd = s.accept_data();
             FakeSession::read_all(fd);
             ::close(fd);
             // The server sees a normal end of data and reports success. The upload must still
             // fail with the reader's text, since the end came from the local error and not from
             // the end of the source.
             s.send("226 Transfer complete\r\n");
         },
         [&](ftp::FtpRemote& r) {
             return r.upload([](std::span<char>) -> Result<std::size_t> { return fail("/up/f: Input/output error (os error 5)"); },
                             "/f", unused_progress);
         },
         "/up/f: Input/output error (os error 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server([&](FakeSession& s) {
            s.login();
            // The only active case is a listing, which asks for the current folder before it sends
            // PORT. The downloads and the upload need no scripted PWD answer here.
            if (!c.passive) {
                s.until("PWD");
                s.send("257 \"/\"\r\n");
            }
            c.transfer(s);
            s.until("PWD");
            // Were the transfer's 425, 426 or 226 still unread, pwd() would take that for its
            // answer and not return "/next".
            s.send("257 \"/next\" is current\r\n");
            s.until("QUIT");
        });
        auto p = fake_params(server);
        p.passive = c.passive;
        auto remote = connect(p);
        ASSERT_TRUE(remote) << remote.error();
        auto failed = c.op(**remote);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        auto next = (*remote)->pwd();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, "/next");
        EXPECT_TRUE((*remote)->alive());
        EXPECT_FALSE(server.received_prefix("ABOR"));
        // The upload went to a temporary name, which goes; the target's own name is
        // never sent to DELE.
        for (const std::string& line : server.commands())
            if (line.starts_with("DELE")) {
                EXPECT_TRUE(line.starts_with("DELE /.f.") && line.ends_with(".part")) << line;
            }
    }
}

// Active mode: a data connection from any address but the server's is closed unread,
// and the wait goes on for the server's own.
TEST(FakeFtp, ActiveModeRefusesADataConnectionFromAnotherAddress) {
    // Starts with a text that fails the last check, so the test cannot pass when the second
    // address was unable to connect at all.
    std::string intruder_saw = "not closed";
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        std::uint16_t port = 0;
        for (auto c = s.command(); c; c = s.command()) {
            if (c->starts_with("PORT ")) {
                unsigned h[6];
                // Skips the five characters of "PORT " and reads four address numbers and two port
                // bytes, high byte first: 195,80 gives 195 * 256 + 80 = 50000.
                if (std::sscanf(c->c_str() + 5, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) == 6)
                    port = static_cast<std::uint16_t>(h[4] * 256 + h[5]);
                s.send("200 PORT OK\r\n");
            } else if (c->starts_with("RETR")) {
                s.send("150 Connecting\r\n");
                int intruder = ftp_test::connect_to("127.0.0.1", port, "127.0.0.2");
                if (intruder >= 0) {
                    ftp_test::send_all(intruder, "forged data");
                }
                int fd = ftp_test::connect_to("127.0.0.1", port);
                ftp_test::send_all(fd, "server data");
                ::close(fd);
                if (intruder >= 0) {
                    // Waits for the client to close the connection, so the 226 below is not sent
                    // until that has happened. The string is therefore set before download() can
                    // succeed and the test reads it.
                    intruder_saw = FakeSession::read_all(intruder);  // "" once the client closed it
                    ::close(intruder);
                }
                s.send("226 Done\r\n");
            } else if (c->starts_with("QUIT")) {
                s.send("221 Bye\r\n");
                return;
            } else {
                s.send("502 No\r\n");
            }
        }
    });
    auto p = fake_params(server);
    p.passive = false;
    auto remote = connect(p);
    ASSERT_TRUE(remote) << remote.error();
    ftp_test::Sink sink;
    auto down = (*remote)->download("/f", sink.writer(), [](std::uint64_t) { return true; });
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(sink.data, "server data");
    (*remote)->close();
    remote->reset();
    EXPECT_EQ(intruder_saw, "");
}

// Active mode: the announcement names our side of the control connection, PORT for IPv4
// and EPRT for IPv6, and the server's connection to it carries the data.
TEST(FakeFtp, ActiveModeAnnouncesAndAccepts) {
    // The same script serves both address families: the client has to choose PORT or EPRT by the
    // address of its control connection.
    for (const char* ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip);
        FakeFtpServer server(
            [&](FakeSession& s) {
                s.login();
                std::uint16_t port = 0;
                for (auto c = s.command(); c; c = s.command()) {
                    if (c->starts_with("PORT ")) {
                        unsigned h[6];
                        if (std::sscanf(c->c_str() + 5, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4],
                                        &h[5]) == 6)
                            port = static_cast<std::uint16_t>(h[4] * 256 + h[5]);
                        s.send("200 PORT OK\r\n");
                    } else if (c->starts_with("EPRT |2|::1|")) {
                        // "EPRT |2|::1|" is 12 characters long, so the port starts right after it,
                        // and atoi stops at the closing bar. An EPRT that names another address
                        // does not match and gets the 502.
                        port = static_cast<std::uint16_t>(std::atoi(c->c_str() + 12));
                        s.send("200 EPRT OK\r\n");
                    } else if (c->starts_with("RETR")) {
                        s.send("150 Connecting\r\n");
                        int fd = ftp_test::connect_to(ip, port);
                        ftp_test::send_all(fd, "active data");
                        ::close(fd);
                        s.send("226 Done\r\n");
                    } else if (c->starts_with("QUIT")) {
                        s.send("221 Bye\r\n");
                        return;
                    } else {
                        s.send("502 No\r\n");
                    }
                }
            },
            ip);
        if (!server.listening()) {
            // Some containers have no IPv6 loopback; the IPv4 case still runs.
            std::printf("note: cannot listen on %s, case skipped\n", ip);
            continue;
        }
        auto p = fake_params(server);
        // Replaces the IPv4 address that fake_params sets, so that the control connection runs
        // over the family being tested.
        p.host = ip;
        p.passive = false;
        auto remote = connect(p);
        ASSERT_TRUE(remote) << remote.error();
        ftp_test::Sink sink;
        auto down = (*remote)->download("/f", sink.writer(), [](std::uint64_t) { return true; });
        ASSERT_TRUE(down) << down.error();
        EXPECT_EQ(sink.data, "active data");
        // A colon occurs only in the IPv6 address, so it selects which announcement to look for.
        EXPECT_TRUE(server.received_prefix(std::string_view(ip).find(':') != std::string_view::npos ? "EPRT |2|::1|" : "PORT 127,0,0,1,"));
        (*remote)->close();
    }
}

TEST(FakeFtp, CancelAbortsLogsOutAndLogsInAgain) {
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        // The script runs once for each control connection. Index 0 is the one whose upload is
        // cancelled; a higher index is the login made after it.
        if (s.index() > 0) {
            // The reconnect after a cancelled upload asks to remove the partial file; a
            // refusal changes nothing.
            for (auto c = s.command(); c; c = s.command()) {
                if (c->starts_with("DELE")) s.send("550 Not allowed\r\n");
                else if (c->starts_with("NOOP")) s.send("200 OK\r\n");
                else if (c->starts_with("QUIT")) {
                    s.send("221 Bye\r\n");
                    return;
                }
            }
            return;
        }
        // Nothing is at the target yet: the folder's listing shows no entry of that name.
        s.until("PASV");
        serve_list(s, "");
        s.until("PASV");
        s.answer_pasv();
        s.until("STOR");
        s.send("150 Go\r\n");
        int fd = s.accept_data();
        // The data socket stays open and unread until ABOR arrives, so the client cannot take a
        // closed data connection for the end of the transfer.
        s.until("ABOR");
        ::close(fd);
        // Two replies in one go: the 426 ends the STOR and the 226 answers the ABOR. The client
        // has to get past both before it logs out.
        s.send("426 Aborted\r\n226 Abort done\r\n");
        s.until("QUIT");
    });
    auto remote = connect(fake_params(server));
    ASSERT_TRUE(remote) << remote.error();
    ftp_test::Source src{std::string(200000, 'z')};
    // Returns false on its first call, so the upload stops long before the 200000 bytes are
    // through.
    auto up = (*remote)->upload(src.reader(), "/up.bin", [](std::uint64_t) { return false; });
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), "Cancelled");
    EXPECT_TRUE((*remote)->alive());
    // The bytes went to a hidden temporary name beside the target, which is what the
    // reconnect asks to remove; the target's own name is never stored to or deleted.
    auto sent = server.commands();
    std::string stored;
    for (const std::string& line : sent)
        if (line.starts_with("STOR ")) stored = line.substr(5);
    EXPECT_TRUE(stored.starts_with("/.up.bin.") && stored.ends_with(".part")) << stored;
    // The refused DELE is followed by a NOOP that finds the connection alive, so no
    // other connection is tried for it; the last NOOP is the test's.
    std::vector<std::string> tail(sent.end() - 8, sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ABOR", "QUIT", "USER u", "PASS p", "TYPE I", "DELE " + stored, "NOOP",
                                              "NOOP"}));
}

TEST(FakeFtp, CancelledDownloadKeepsExactlyTheChunkRead) {
    const std::string file = ftp_test::random_bytes(300000, 3);
    FakeFtpServer server([&](FakeSession& s) {
        s.login();
        if (s.index() > 0) {
            s.until("QUIT");
            return;
        }
        s.until("PASV");
        s.answer_pasv();
        s.until("RETR");
        s.send("150 Sending\r\n");
        int fd = s.accept_data();
        ftp_test::send_all(fd, file);
        s.until("ABOR");
        ::close(fd);
        // Only one reply follows the ABOR here, where the upload test sends two. The client must
        // cope with both and not hang waiting for a second.
        s.send("226 Abort done\r\n");
        s.until("QUIT");
    });
    auto remote = connect(fake_params(server));
    ASSERT_TRUE(remote) << remote.error();
    ftp_test::Sink sink;
    std::vector<std::uint64_t> chunks;
    auto down = (*remote)->download("/f", sink.writer(), [&](std::uint64_t n) {
        // By the time this runs the chunk has already gone to the writer, so cancelling keeps it:
        // the sink must hold exactly the first chunks[0] bytes of the file.
        chunks.push_back(n);
        return false;
    });
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Cancelled");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(sink.data, file.substr(0, chunks[0]));
    EXPECT_TRUE((*remote)->alive());
    auto sent = server.commands();
    // Ends like the upload test but without a DELE, since a download leaves no partial file on the
    // server. The NOOP comes from alive().
    std::vector<std::string> tail(sent.end() - 6, sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ABOR", "QUIT", "USER u", "PASS p", "TYPE I", "NOOP"}));
}

}  // namespace
