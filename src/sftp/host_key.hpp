#pragma once
// The server's host key as the session reports it, and the names and the
// fingerprint under which the user sees it.
#include <libssh2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

struct HostKey {
    std::string blob;
    int type = 0;  // libssh2's host-key type code
};

// "ssh-ed25519", "ecdsa-sha2-nistp256", ... or "unknown".
std::string_view host_key_type_name(int type);

// The known-hosts key-type bits for the store (LIBSSH2_KNOWNHOST_KEY_*).
int known_host_key_bits(int type);

// "SHA256:" and the unpadded standard Base64 of the digest; "SHA256:" alone
// when there is no digest.
std::string fingerprint_text(std::span<const unsigned char> sha256);

std::optional<HostKey> session_host_key(LIBSSH2_SESSION* session);

// Fingerprint of the session's host key from libssh2's SHA-256 hash.
std::string session_fingerprint(LIBSSH2_SESSION* session);

// HOSTKEY_UNKNOWN|type|fp and HOSTKEY_CHANGED|type|fp, the page splits them at "|".
std::string host_key_unknown_text(std::string_view type_name, std::string_view fingerprint);
std::string host_key_changed_text(std::string_view type_name, std::string_view fingerprint);

}  // namespace tarrow
