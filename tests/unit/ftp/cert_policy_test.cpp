// Which server certificates the FTPS configuration believes: a real handshake over a
// socket pair against certificates made here, trusted through the configuration's store.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include "ftp/cert_policy.hpp"
#include "ftp/tls_channel.hpp"

using namespace tarrow::ftp;

namespace {

// As in the application: a write to a peer that hung up fails instead of ending the process.
const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

struct TestCert {
    KeyPtr key;
    CertPtr cert;
};

// A self-signed certificate with the common name `cn` and, when given, the subject
// alternative names `san` (in OpenSSL's "DNS:a,IP:b" form).
TestCert make_cert(const std::string& cn, const std::string& san) {
    TestCert out{KeyPtr(EVP_EC_gen("P-256")), CertPtr(X509_new())};
    X509* c = out.cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(c, name);
    X509_set_pubkey(c, out.key.get());
    if (!san.empty()) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
        X509_add_ext(c, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(c, out.key.get(), EVP_sha256());
    return out;
}

// Connects as the client of `host` to a server showing `cert`, which the client's
// store trusts; the handshake's error text, or nothing on success.
std::optional<std::string> handshake(const std::string& host, const TestCert& cert, bool accept_invalid) {
    auto tls = make_tls_context(host, accept_invalid);
    if (!tls) return "context: " + tls.error();
    X509_STORE_add_cert(SSL_CTX_get_cert_store((*tls)->ctx()), cert.cert.get());

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "socketpair";
    std::thread server([&, fd = fds[1]] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert.cert.get());
        SSL_CTX_use_PrivateKey(ctx, cert.key.get());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        (void)SSL_accept(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    });
    NetStream client{tarrow::UniqueFd(fds[0])};
    std::optional<std::string> error;
    if (auto set = client.start_tls(**tls, false); !set)
        error = set.error();
    else if (auto shook = client.handshake(); !shook)
        error = shook.error();
    client.drop();
    server.join();
    return error;
}

TEST(CertPolicy, NamesComeFromTheSubjectAlternativeNamesOnly) {
    struct Case {
        std::string host, cn, san;
        bool accepted;
    };
    const Case cases[] = {
        {"ftp.example.test", "ftp.example.test", "DNS:ftp.example.test", true},
        {"ftp.example.test", "other.example.test", "DNS:ftp.example.test", true},
        {"ftp.example.test", "x", "DNS:*.example.test", true},
        // The common name is not one of the certificate's DNS names.
        {"ftp.example.test", "ftp.example.test", "", false},
        {"ftp.example.test", "ftp.example.test", "DNS:other.example.test", false},
        // A wildcard stands for one whole label, never part of one.
        {"ftp.example.test", "x", "DNS:f*.example.test", false},
        {"ftp.example.test", "x", "DNS:*.test", false},
        {"127.0.0.1", "x", "IP:127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", "", false},
        {"127.0.0.1", "x", "DNS:127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " / CN " + c.cn + " / " + c.san);
        TestCert cert = make_cert(c.cn, c.san);
        auto error = handshake(c.host, cert, false);
        if (c.accepted) {
            EXPECT_FALSE(error) << *error;
        } else {
            EXPECT_TRUE(error && error->starts_with("invalid peer certificate")) << error.value_or("accepted");
        }
        // Accepting invalid certificates takes every one of them.
        auto any = handshake(c.host, cert, true);
        EXPECT_FALSE(any) << *any;
    }
}

}  // namespace
