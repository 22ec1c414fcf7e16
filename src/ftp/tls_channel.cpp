#include "tls_channel.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>

#include <cerrno>

#include "cert_policy.hpp"
#include "ftp_error.hpp"
#include "remote/os_error.hpp"
#include "remote/remote.hpp"

namespace tarrow::ftp {

TlsContext::TlsContext(SslCtxPtr ctx, std::string host) : ctx_(std::move(ctx)), host_(std::move(host)) {
    // Client-side caching only hands sessions to the callback; the session the data
    // connections resume is the one we keep here.
    SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(ctx_.get(), this);
    SSL_CTX_sess_set_new_cb(ctx_.get(), &TlsContext::on_new_session);
}

TlsContext::~TlsContext() { SSL_CTX_set_app_data(ctx_.get(), nullptr); }

int TlsContext::on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!self) return 0;
    // With TLS 1.3 tickets arrive after every handshake, data connections included, and
    // servers may take each ticket only once: the newest always wins.
    self->session_.reset(session);
    return 1;
}

std::string tls_error_text(SSL* ssl, int ret) {
    int kind = SSL_get_error(ssl, ret);
    int saved_errno = errno;
    if (kind == SSL_ERROR_SYSCALL) {
        unsigned long code = ERR_get_error();
        ERR_clear_error();
        if (code != 0) {
            const char* reason = ERR_reason_error_string(code);
            return reason ? reason : "TLS failure";
        }
        if (saved_errno != 0) return os_error_text(saved_errno);
        return "unexpected end of file";
    }
    if (kind == SSL_ERROR_SSL) {
        long verify = SSL_get_verify_result(ssl);
        unsigned long code = ERR_get_error();
        ERR_clear_error();
        if (verify != X509_V_OK && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED)
            return std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verify);
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        return reason ? reason : "TLS failure";
    }
    if (kind == SSL_ERROR_ZERO_RETURN) return "TLS connection closed";
    ERR_clear_error();
    return "TLS failure (" + std::to_string(kind) + ")";
}

Status NetStream::start_tls(TlsContext& tls, bool resume) {
    ERR_clear_error();
    SslPtr ssl(SSL_new(tls.ctx()));
    if (!ssl) {
        unsigned long code = ERR_get_error();
        ERR_clear_error();
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        return fail(secure_error(secure_error(reason ? reason : "TLS setup failed")));
    }
    bool check_names = (SSL_CTX_get_verify_mode(tls.ctx()) & SSL_VERIFY_PEER) != 0;
    if (auto named = apply_server_name(ssl.get(), tls.host(), check_names); !named)
        return fail(secure_error(named.error()));
    if (!SSL_set_fd(ssl.get(), fd_.get())) return fail(secure_error(secure_error("TLS setup failed")));
    if (resume && tls.session()) {
        // Resume from a copy: a connection that ends in an error marks its session as
        // spent, and the next data connection still needs ours.
        SslSessionPtr copy(SSL_SESSION_dup(tls.session()));
        if (copy) SSL_set_session(ssl.get(), copy.get());
    }
    SSL_set_connect_state(ssl.get());
    ssl_ = std::move(ssl);
    return {};
}

Status NetStream::handshake() {
    if (!ssl_ || SSL_is_init_finished(ssl_.get())) return {};
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int ret = SSL_do_handshake(ssl_.get());
        if (ret == 1) return {};
        int kind = SSL_get_error(ssl_.get(), ret);
        if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            if (auto over = wait_over(since)) return fail(std::move(*over));
            continue;
        }
        return fail(tls_error_text(ssl_.get(), ret));
    }
}

namespace {

// Several records' worth: one receive takes in what a fast link delivers between reads.
constexpr std::size_t kLargeReadBuffer = 256 * 1024;

}  // namespace

void NetStream::read_in_large_pieces() {
    if (!ssl_) return;
    SSL_set_default_read_buffer_len(ssl_.get(), kLargeReadBuffer);
    SSL_set_read_ahead(ssl_.get(), 1);
}

NetStream::NetStream(UniqueFd fd) : fd_(std::move(fd)) {
    // Blocking calls return after a slice, so that every wait can look at the clock and
    // the interrupt; OpenSSL then answers "want read/write" and the call is repeated.
    const auto ms = kWaitSlice.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<std::string> NetStream::wait_over(std::chrono::steady_clock::time_point since) const {
    if (interrupted()) return std::string(kCancelled);
    if (idle_.count() > 0 && std::chrono::steady_clock::now() - since >= idle_) return std::string(kTimedOut);
    return std::nullopt;
}

Result<std::size_t> NetStream::read(std::span<char> buf) {
    if (buf.empty()) return 0;
    const auto since = std::chrono::steady_clock::now();
    if (ssl_) {
        for (;;) {
            ERR_clear_error();
            errno = 0;
            std::size_t got = 0;
            int ret = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &got);
            if (ret == 1) return got;
            int kind = SSL_get_error(ssl_.get(), ret);
            if (kind == SSL_ERROR_ZERO_RETURN) return 0;
            if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
            // The socket is blocking: wanting more means a slice ran out, inside a record
            // or between records alike.
            if (kind == SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                if (auto over = wait_over(since)) return fail(std::move(*over));
                continue;
            }
            return fail(tls_error_text(ssl_.get(), ret));
        }
    }
    for (;;) {
        ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto over = wait_over(since)) return fail(std::move(*over));
            continue;
        }
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

Status NetStream::write_all(std::span<const char> data) {
    auto since = std::chrono::steady_clock::now();
    while (!data.empty()) {
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t put = 0;
            // After "want write" the same bytes are offered again, as OpenSSL requires.
            int ret = SSL_write_ex(ssl_.get(), data.data(), data.size(), &put);
            if (ret != 1) {
                int kind = SSL_get_error(ssl_.get(), ret);
                if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
                if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
                    ERR_clear_error();
                    if (auto over = wait_over(since)) return fail(std::move(*over));
                    continue;
                }
                return fail(tls_error_text(ssl_.get(), ret));
            }
            data = data.subspan(put);
            since = std::chrono::steady_clock::now();
            continue;
        }
        ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (auto over = wait_over(since)) return fail(std::move(*over));
                continue;
            }
            return fail(os_error_text(errno));
        }
        if (n == 0) return fail(os_error_text(EPIPE));
        data = data.subspan(static_cast<std::size_t>(n));
        since = std::chrono::steady_clock::now();
    }
    return {};
}

Status NetStream::finish() {
    Status result;
    if (ssl_) {
        // An empty transfer never touched the TLS layer: shake hands first so the
        // goodbye is a proper one.
        result = handshake();
        if (result) {
            ERR_clear_error();
            int ret = SSL_shutdown(ssl_.get());
            if (ret < 0) result = fail(tls_error_text(ssl_.get(), ret));
            else if (ret == 0) drain_after_goodbye();
        }
        ssl_.reset();
    }
    fd_.reset();
    return result;
}

void NetStream::drain_after_goodbye() {
    // Our goodbye is sent; now a lingering close. Closing with unread bytes in the receive
    // buffer (a server's session tickets) would reset the connection, and a reset can
    // cost the server the tail of an upload. So: end our direction, then read until the
    // server closes (taking any new ticket on the way), within a bounded wait.
    ::shutdown(fd_.get(), SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char sink[4096];
    // A server that just closes after the transfer is fine here.
    SSL_set_options(ssl_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        // What TLS has taken in already (read ahead) shows on no poll.
        if (!SSL_has_pending(ssl_.get())) {
            pollfd p{fd_.get(), POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
        }
        ERR_clear_error();
        std::size_t got = 0;
        if (SSL_read_ex(ssl_.get(), sink, sizeof sink, &got) != 1) {
            ERR_clear_error();
            return;
        }
    }
}

void NetStream::drop() {
    ssl_.reset();
    // A reset, not a close: bytes the server never took would hold back a close's FIN,
    // and the server would not learn that the transfer is over.
    linger now{1, 0};
    if (fd_) ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    fd_.reset();
}

}  // namespace tarrow::ftp
