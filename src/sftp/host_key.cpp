/*
 * Turns the host key that libssh2 holds for a session into an owned HostKey, a type name,
 * known-hosts bits and a printable SHA-256 fingerprint. The two error texts then join type name
 * and fingerprint with "|". No state is kept here, but the session functions need a finished
 * handshake, since the session has no host key before it.
 */
#include "host_key.hpp"

#include <openssl/evp.h>

#include <vector>

namespace tarrow {

std::string_view host_key_type_name(int type) {
    switch (type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
        case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
        default: return "unknown";
    }
}

// Covers the same types as host_key_type_name. The bits go into the mask for both looking up and
// adding an entry, so the two agree on the key's type.
int known_host_key_bits(int type) {
    switch (type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

std::string fingerprint_text(std::span<const unsigned char> sha256) {
    std::string out = "SHA256:";
    if (sha256.empty()) return out;
    // Base64 writes four characters for each started group of three bytes, and EVP_EncodeBlock
    // adds a NUL. A 32-byte digest makes 11 groups, so 44 characters and a buffer of 45; it ends
    // in one "=", which leaves 43 after trimming.
    std::vector<unsigned char> encoded(4 * ((sha256.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(encoded.data(), sha256.data(), static_cast<int>(sha256.size()));
    std::string_view text(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    out += text;
    return out;
}

std::optional<HostKey> session_host_key(LIBSSH2_SESSION* session) {
    std::size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &len, &type);
    if (!key) return std::nullopt;
    // The blob is binary and may hold zero bytes, so it is copied by length. The copy also
    // outlives the session's own buffer.
    return HostKey{std::string(key, len), type};
}

std::string session_fingerprint(LIBSSH2_SESSION* session) {
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash) return fingerprint_text({});
    // libssh2 gives no length with the hash; a SHA-256 digest is 32 bytes.
    return fingerprint_text({reinterpret_cast<const unsigned char*>(hash), 32});
}

std::string host_key_unknown_text(std::string_view type_name, std::string_view fingerprint) {
    return "HOSTKEY_UNKNOWN|" + std::string(type_name) + "|" + std::string(fingerprint);
}

std::string host_key_changed_text(std::string_view type_name, std::string_view fingerprint) {
    return "HOSTKEY_CHANGED|" + std::string(type_name) + "|" + std::string(fingerprint);
}

}  // namespace tarrow
