#pragma once
// What a server offers for the key exchange, read from the bytes it sends first in the
// clear: its identification line (after any lines before it) and its KEXINIT packet.
// Only parsing: no socket, no libssh2.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct KexOffer {
    std::vector<std::string> kex;
    std::vector<std::string> host_keys;
    std::vector<std::string> ciphers_to_server;
    std::vector<std::string> ciphers_to_client;
    std::vector<std::string> macs_to_server;
    std::vector<std::string> macs_to_client;
};

// The lists of the server's KEXINIT; absent unless `received` holds the identification
// line and the whole, well-formed packet after it.
std::optional<KexOffer> parse_kex_offer(std::string_view received);

// The algorithms this client enables, in the order it prefers them, one comma-separated
// list per kind as libssh2_session_method_pref takes it.
struct MethodPrefs {
    std::string_view kex;
    std::string_view host_keys;
    std::string_view ciphers;
    std::string_view macs;
};
const MethodPrefs& enabled_methods();

// The kinds for which the offer and `enabled` have nothing in common, each named with what
// the server offered ("key exchange diffie-hellman-group14-sha1; host keys ssh-rsa");
// empty when every kind has a common algorithm. A MAC is not needed, and so not named,
// when the common cipher carries its own integrity check (AES-GCM, ChaCha20-Poly1305).
std::string unmatched_offer(const KexOffer& offer, const MethodPrefs& enabled);

}  // namespace tarrow
