#pragma once
// A TCP connection that may carry TLS: the control connection after AUTH TLS, and
// private data connections, which resume the control connection's TLS session.
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "net_socket.hpp"
#include "remote/result.hpp"
#include "remote/wait_limits.hpp"

namespace tarrow::ftp {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslSessionFree {
    void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionFree>;

// What one connection's TLS needs: the configuration, the server name the certificate
// is checked against, and the newest session, which data connections resume.
class TlsContext {
public:
    TlsContext(SslCtxPtr ctx, std::string host);
    TlsContext(TlsContext&&) = delete;
    TlsContext& operator=(TlsContext&&) = delete;
    ~TlsContext();

    SSL_CTX* ctx() const { return ctx_.get(); }
    const std::string& host() const { return host_; }

    SSL_SESSION* session() const { return session_.get(); }

private:
    static int on_new_session(SSL* ssl, SSL_SESSION* session);

    SslCtxPtr ctx_;
    std::string host_;
    SslSessionPtr session_;
};

// The TLS layer's text for a failed call (no prefix).
std::string tls_error_text(SSL* ssl, int ret);

// Every wait on it ends: after `idle` without a byte moved it fails with "connection
// timed out" (kTimedOut), and once the watched interrupt is raised with "Cancelled".
// Bytes already there are still read: a server that answers at once is heard.
class NetStream {
public:
    explicit NetStream(UniqueFd fd);
    NetStream(NetStream&&) noexcept = default;
    NetStream& operator=(NetStream&&) noexcept = default;

    int fd() const { return fd_.get(); }
    bool secure() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_.get(); }

    // Wraps the socket in TLS for `tls`'s server; with `resume` the control connection's
    // session is offered. Errors: the setup text ("Secure error: ...", server name).
    // The handshake itself runs in handshake() or with the first read or write.
    Status start_tls(TlsContext& tls, bool resume);
    // Errors: the TLS layer's text, no prefix.
    Status handshake();
    // For bulk data (after start_tls): TLS takes in all the socket holds, many records
    // at a time, rather than each record's header and body in two reads. The control
    // connection keeps reading record by record, so that nothing of its stream waits
    // unseen in TLS's buffer.
    void read_in_large_pieces();

    // How long a read, a write or the handshake may go without a byte moved (kIdleLimit
    // until told), and what else ends them; `interrupt` must outlive the stream's waits.
    void watch(Interrupt* interrupt, std::chrono::milliseconds idle) {
        interrupt_ = interrupt;
        idle_ = idle;
    }
    // 0 is the end of the stream. Errors: the system's or the TLS layer's text.
    Result<std::size_t> read(std::span<char> buf);
    // Writes all of it, retrying partial and interrupted writes.
    Status write_all(std::span<const char> data);
    // Ends TLS with close_notify (so the peer can tell a whole upload from a cut one),
    // then closes the socket.
    Status finish();
    // Closes at once with a reset, no TLS goodbye.
    void drop();

private:
    void drain_after_goodbye();
    // Whether the watched interrupt ends the wait now.
    bool interrupted() const { return interrupt_ && interrupt_->raised(); }
    // After a slice without a byte moved since `since`: the error that ends the wait, if any.
    std::optional<std::string> wait_over(std::chrono::steady_clock::time_point since) const;

    UniqueFd fd_;
    SslPtr ssl_;
    Interrupt* interrupt_ = nullptr;
    std::chrono::milliseconds idle_ = kIdleLimit;
};

}  // namespace tarrow::ftp
