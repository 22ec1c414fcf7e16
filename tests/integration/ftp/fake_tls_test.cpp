// TLS cases a real server does not produce on demand: a refused PROT P, and a data
// connection cut without the TLS goodbye. The scripted server uses the test server's
// certificate and key.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_ftp_server.hpp"
#include "ftp/ftp_remote.hpp"
#include "ftp_test_support.hpp"

using namespace tarrow;
using ftp_test::FakeFtpServer;
using ftp_test::FakeSession;

namespace {

struct ServerTls {
    SSL_CTX* ctx = nullptr;
    ServerTls() {
        const char* cert = ftp_test::env("TARROW_FTP_CERT");
        if (!cert) return;
        std::string key = (std::filesystem::path(cert).parent_path() / "server.key").string();
        ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(ctx, cert, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    ~ServerTls() { SSL_CTX_free(ctx); }
};

ConnParams tls_params(const FakeFtpServer& server) {
    ConnParams p;
    p.protocol = Protocol::ftps;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    p.accept_invalid_certs = true;
    return p;
}

void secure_greeting(FakeSession& s, SSL_CTX* ctx) {
    s.send("220 Hi\r\n");
    s.until("AUTH");
    s.send("234 Go\r\n");
    s.start_tls(ctx);
}

TEST(FakeFtps, RefusedProtectionNeverFallsBack) {
    ServerTls tls;
    if (!tls.ctx) GTEST_SKIP() << "needs the FTP test server's certificate (TARROW_FTP_CERT)";
    FakeFtpServer server([&](FakeSession& s) {
        secure_greeting(s, tls.ctx);
        s.until("PBSZ");
        s.send("200 OK\r\n");
        s.until("PROT");
        s.send("534 Policy says no\r\n");
        s.command();
    });
    auto remote = ftp::connect_ftp_with(tls_params(server), {});
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "TLS negotiation failed: Invalid response: [0] 534 Policy says no\r\n");
    EXPECT_FALSE(server.received_prefix("USER"));
}

TEST(FakeFtps, DataCutWithoutGoodbyeIsAnError) {
    ServerTls tls;
    if (!tls.ctx) GTEST_SKIP() << "needs the FTP test server's certificate (TARROW_FTP_CERT)";
    for (bool goodbye : {true, false}) {
        SCOPED_TRACE(goodbye);
        FakeFtpServer server([&](FakeSession& s) {
            secure_greeting(s, tls.ctx);
            s.login("");
            if (!s.until("PASV")) return;
            s.answer_pasv();
            if (!s.until("RETR")) return;
            s.send("150 Sending\r\n");
            int fd = s.accept_data();
            if (fd < 0) return;
            SSL* data = SSL_new(tls.ctx);
            SSL_set_fd(data, fd);
            if (SSL_accept(data) == 1) {
                SSL_write(data, "partial", 7);
                if (goodbye) SSL_shutdown(data);
            }
            SSL_free(data);
            ::close(fd);
            // The control connection claims success either way.
            s.send("226 Transfer complete\r\n");
            s.until("QUIT");
        });
        auto remote = ftp::connect_ftp_with(tls_params(server), {});
        ASSERT_TRUE(remote) << remote.error();
        ftp_test::Sink sink;
        auto down = (*remote)->download("/f", sink.writer(), [](std::uint64_t) { return true; });
        if (goodbye) {
            EXPECT_TRUE(down) << down.error();
            EXPECT_EQ(sink.data, "partial");
        } else {
            ASSERT_FALSE(down);
            EXPECT_NE(down.error(), "Cancelled");
        }
    }
}

// The data connection's TLS handshake fails after the server accepted RETR: the
// server's final reply for it must not become the answer to the next command.
TEST(FakeFtps, AFailedDataHandshakeLeavesTheNextReplyInStep) {
    ServerTls tls;
    if (!tls.ctx) GTEST_SKIP() << "needs the FTP test server's certificate (TARROW_FTP_CERT)";
    FakeFtpServer server([&](FakeSession& s) {
        secure_greeting(s, tls.ctx);
        s.login("");
        if (!s.until("PASV")) return;
        s.answer_pasv();
        if (!s.until("RETR")) return;
        s.send("150 Sending\r\n");
        int fd = s.accept_data();
        ftp_test::send_all(fd, "this is not a TLS handshake\r\n");
        ::close(fd);
        s.send("425 Data connection failed\r\n");
        if (!s.until("PWD")) return;
        s.send("257 \"/next\"\r\n");
        s.until("QUIT");
    });
    auto remote = ftp::connect_ftp_with(tls_params(server), {});
    ASSERT_TRUE(remote) << remote.error();
    ftp_test::Sink sink;
    auto down = (*remote)->download("/f", sink.writer(), [](std::uint64_t) { return true; });
    ASSERT_FALSE(down);
    EXPECT_TRUE(sink.data.empty());
    auto next = (*remote)->pwd();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, "/next");
}

// Replies sent in the clear after 234 (one write, so they arrive together with it) are
// never read as answers to the commands that follow under TLS.
TEST(FakeFtps, CleartextAfterTheTlsGoAheadIsDiscarded) {
    ServerTls tls;
    if (!tls.ctx) GTEST_SKIP() << "needs the FTP test server's certificate (TARROW_FTP_CERT)";
    FakeFtpServer server([&](FakeSession& s) {
        s.send("220 Hi\r\n");
        s.until("AUTH");
        s.send("234 Go\r\n534 Forged PBSZ refusal\r\n230 Forged login\r\n");
        if (!s.start_tls(tls.ctx)) return;
        s.login("");
        s.until("QUIT");
    });
    auto remote = ftp::connect_ftp_with(tls_params(server), {});
    ASSERT_TRUE(remote) << remote.error();
    auto sent = server.commands();
    EXPECT_EQ(sent, (std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER u", "PASS p", "TYPE I"}));
}

// A server that hangs up the control connection, with or without the TLS goodbye, has
// closed it: the command waiting for its reply says so.
TEST(FakeFtps, ControlClosedByTheServerReadsAsClosed) {
    ServerTls tls;
    if (!tls.ctx) GTEST_SKIP() << "needs the FTP test server's certificate (TARROW_FTP_CERT)";
    for (bool goodbye : {true, false}) {
        SCOPED_TRACE(goodbye);
        FakeFtpServer server([&](FakeSession& s) {
            secure_greeting(s, tls.ctx);
            s.login("");
            if (!s.until("PWD")) return;
            if (goodbye) s.tls_goodbye();
        });
        auto remote = ftp::connect_ftp_with(tls_params(server), {});
        ASSERT_TRUE(remote) << remote.error();
        auto pwd = (*remote)->pwd();
        ASSERT_FALSE(pwd);
        EXPECT_EQ(pwd.error(), "Connection error: connection closed before the response");
        EXPECT_FALSE((*remote)->alive());
    }
}

// A TLS listing whose server stops sending, before the data connection's handshake or
// in the middle of a record, ends at the idle bound as a plain one does, and the next
// command gets its own reply.
TEST(FakeFtps, AStalledListingEndsAtTheIdleBound) {
    ServerTls tls;
    if (!tls.ctx) GTEST_SKIP() << "needs the FTP test server's certificate (TARROW_FTP_CERT)";
    for (bool mid_record : {false, true}) {
        SCOPED_TRACE(mid_record ? "inside a record" : "before the handshake");
        FakeFtpServer server([&](FakeSession& s) {
            secure_greeting(s, tls.ctx);
            s.login("");
            if (!s.until("PWD")) return;
            s.send("257 \"/\"\r\n");
            if (!s.until("PASV")) return;
            s.answer_pasv();
            if (!s.until("LIST")) return;
            s.send("150 Here\r\n");
            int fd = s.accept_data();
            SSL* data = nullptr;
            if (mid_record) {
                data = SSL_new(tls.ctx);
                SSL_set_fd(data, fd);
                if (SSL_accept(data) == 1) {
                    // The record is made in memory, and only its first half goes out.
                    BIO* held = BIO_new(BIO_s_mem());
                    SSL_set0_wbio(data, held);
                    SSL_write(data, "type=file;size=1; a\r\n", 21);
                    char* bytes = nullptr;
                    long n = BIO_get_mem_data(held, &bytes);
                    ftp_test::send_all(fd, std::string_view(bytes, static_cast<std::size_t>(n / 2)));
                }
            }
            FakeSession::read_all(fd);  // until the client hangs up
            if (data) SSL_free(data);
            ::close(fd);
            s.send("426 Transfer aborted\r\n");
            if (!s.until("ABOR")) return;
            s.send("226 Abort successful\r\n");
            if (!s.until("PWD")) return;
            s.send("257 \"/\"\r\n");
            if (!s.until("PWD")) return;
            s.send("257 \"/next\"\r\n");
            s.until("QUIT");
        });
        ftp::FtpTimeouts timeouts;
        timeouts.idle = std::chrono::milliseconds(400);
        auto remote = ftp::connect_ftp_with(tls_params(server), timeouts);
        ASSERT_TRUE(remote) << remote.error();
        auto listing = (*remote)->list("/");
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error(), "the listing stalled: the server sent nothing for 400 ms");
        auto next = (*remote)->pwd();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, "/next");
    }
}

}  // namespace
