#pragma once
// The TLS configuration of FTPS and who is believed: the system trust store with
// host-name (or IP address) checking, or any certificate when the user asked for it.
#include <memory>
#include <string>

#include "remote/result.hpp"
#include "tls_channel.hpp"

namespace tarrow::ftp {

// The verifier for "accept invalid certificates": every certificate is taken as it is;
// the handshake signatures are still checked by the TLS layer.
struct AcceptAnyCert {
    static std::string describe();
    static int accept_server_cert(int preverified, X509_STORE_CTX* store);
};

// A fresh configuration for one connection to `host`. Errors: the TLS layer's text alone.
Result<std::unique_ptr<TlsContext>> make_tls_context(const std::string& host, bool accept_invalid_certs);

// Names the server on `ssl`: a DNS name goes into SNI and is checked against the
// certificate's DNS names, an IP literal against its IP addresses only (no SNI).
// Error: "Secure error: invalid dns name".
Status apply_server_name(SSL* ssl, const std::string& host, bool check_names);

bool is_dns_name(const std::string& host);

}  // namespace tarrow::ftp
