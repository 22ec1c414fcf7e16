/*
 * Builds the OpenSSL context for an FTPS connection and names the server on a single SSL object.
 * make_tls_context fixes versions, ciphers, groups and the verification mode; apply_server_name
 * must run before the handshake, which uses both the SNI name and the expected certificate name.
 * Failures while building the context are worded by last_error from the calling thread's OpenSSL
 * error queue.
 */
#include "cert_policy.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "ftp_error.hpp"

namespace tarrow::ftp {

namespace {
constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";

// Takes the oldest queued error and drops the rest, so they can't leak into a later message. An
// empty queue (code 0) or a code with no registered reason text gives the general wording.
std::string last_error() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "TLS configuration failed";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "TLS configuration failed";
}

bool is_ip_literal(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}
}  // namespace

std::string AcceptAnyCert::describe() { return "AcceptAnyCert(OpenSSL default provider)"; }

int AcceptAnyCert::accept_server_cert(int, X509_STORE_CTX*) { return 1; }

bool is_dns_name(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    std::string_view rest = host;
    if (rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return false;
    std::size_t start = 0;
    // The bound is <= so that a dot at the very end still yields an empty label: "a.." loses one
    // dot, leaving "a.", and the second pass starts at 2, equal to the size, and rejects it. With
    // < it would pass.
    while (start <= rest.size()) {
        std::size_t dot = rest.find('.', start);
        std::string_view label = rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

Result<std::unique_ptr<TlsContext>> make_tls_context(const std::string& host, bool accept_invalid_certs) {
    // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the cause
    // of a failure here.
    ERR_clear_error();
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return fail(last_error());
    SSL_CTX* c = ctx.get();
    if (!SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) ||
        !SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) ||
        !SSL_CTX_set_ciphersuites(c, kTls13Suites) || !SSL_CTX_set_cipher_list(c, kTls12Suites) ||
        !SSL_CTX_set1_groups_list(c, kGroups))
        return fail(last_error());
    if (accept_invalid_certs) {
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, AcceptAnyCert::accept_server_cert);
    } else {
        // The system trust store only; SSL_CERT_FILE/SSL_CERT_DIR steer it as usual.
        if (!SSL_CTX_set_default_verify_paths(c)) return fail(last_error());
        // This demands a valid chain but compares no names; that needs apply_server_name with
        // check_names set.
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    }
    return std::make_unique<TlsContext>(std::move(ctx), host);
}

Status apply_server_name(SSL* ssl, const std::string& host, bool check_names) {
    if (is_ip_literal(host)) {
        if (check_names && !X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()))
            return fail(secure_error("invalid ip address"));
        return {};
    }
    if (!is_dns_name(host)) return fail(secure_error("invalid dns name"));
    if (!SSL_set_tlsext_host_name(ssl, host.c_str())) return fail(secure_error("invalid dns name"));
    if (check_names) {
        if (!SSL_set1_host(ssl, host.c_str())) return fail(secure_error("invalid dns name"));
        // The name must be one of the certificate's DNS names: no fallback to the subject's
        // common name, and a wildcard only ever stands for one whole label.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    return {};
}

}  // namespace tarrow::ftp
