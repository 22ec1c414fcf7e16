#include "kex_offer.hpp"

#include <algorithm>
#include <cstdint>

#include <libssh2.h>

namespace tarrow {

namespace {

constexpr unsigned char kMsgKexinit = 20;
constexpr std::size_t kCookieBytes = 16;
// The longest packet an SSH peer must accept (RFC 4253, 6.1); a KEXINIT is far shorter.
constexpr std::uint32_t kMaxPacket = 35000;
// RFC 4253, 4.2: lines before the identification line, which is at most 255 bytes.
constexpr std::size_t kMaxIdentification = 255;

std::vector<std::string> split_list(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        if (!name.empty()) names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> u32() {
        if (bytes_.size() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
        bytes_.remove_prefix(4);
        return v;
    }
    std::optional<std::string_view> take(std::size_t n) {
        if (bytes_.size() < n) return std::nullopt;
        std::string_view out = bytes_.substr(0, n);
        bytes_.remove_prefix(n);
        return out;
    }
    std::optional<std::vector<std::string>> name_list() {
        auto len = u32();
        if (!len) return std::nullopt;
        auto text = take(*len);
        if (!text) return std::nullopt;
        return split_list(*text);
    }

private:
    std::string_view bytes_;
};

bool in_common(const std::vector<std::string>& offered, std::string_view enabled) {
    const std::vector<std::string> ours = split_list(enabled);
    return std::any_of(offered.begin(), offered.end(), [&](const std::string& name) {
        return std::find(ours.begin(), ours.end(), name) != ours.end();
    });
}

// What the client would pick: its first preference that the server offers.
std::optional<std::string> chosen(const std::vector<std::string>& offered, std::string_view enabled) {
    for (const std::string& name : split_list(enabled))
        if (std::find(offered.begin(), offered.end(), name) != offered.end()) return name;
    return std::nullopt;
}

bool carries_integrity(const std::optional<std::string>& cipher) {
    return cipher && (cipher->ends_with("-gcm@openssh.com") || *cipher == "chacha20-poly1305@openssh.com");
}

// Extension markers in the key exchange list (RFC 8308, strict key exchange), not algorithms.
bool is_marker(std::string_view name) {
    return name.starts_with("ext-info-") || name.starts_with("kex-strict-");
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        if (!is_marker(n)) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "nothing" : out;
}

}  // namespace

std::optional<KexOffer> parse_kex_offer(std::string_view received) {
    // Skip lines until the identification line ("SSH-..."), which ends the text part.
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = received.find('\n', pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = received.substr(pos, end - pos);
        pos = end + 1;
        if (line.starts_with("SSH-")) {
            if (line.size() > kMaxIdentification) return std::nullopt;
            break;
        }
    }
    Reader packet(received.substr(pos));
    auto length = packet.u32();
    if (!length || *length < 2 || *length > kMaxPacket) return std::nullopt;
    auto body = packet.take(*length);
    if (!body) return std::nullopt;
    const auto padding = static_cast<unsigned char>((*body)[0]);
    if (padding >= *length - 1) return std::nullopt;
    Reader payload(body->substr(1, *length - 1 - padding));
    auto type = payload.take(1);
    if (!type || static_cast<unsigned char>((*type)[0]) != kMsgKexinit) return std::nullopt;
    if (!payload.take(kCookieBytes)) return std::nullopt;
    KexOffer offer;
    for (std::vector<std::string>* list :
         {&offer.kex, &offer.host_keys, &offer.ciphers_to_server, &offer.ciphers_to_client,
          &offer.macs_to_server, &offer.macs_to_client}) {
        auto names = payload.name_list();
        if (!names) return std::nullopt;
        *list = std::move(*names);
    }
    return offer;
}

// libssh2 up to 1.11.1 loses the two integrity keys it derives for an AES-GCM session
// (96 bytes at every key exchange: its stand-in MAC's init never asks for them to be
// freed), so those ciphers are enabled only on a libssh2 after it.
#if LIBSSH2_VERSION_NUM > 0x010b01
#define TARROW_AES_GCM ",aes128-gcm@openssh.com,aes256-gcm@openssh.com"
#else
#define TARROW_AES_GCM ""
#endif

const MethodPrefs& enabled_methods() {
    // Only what OpenSSH (9.x) itself enables by default, and of that what libssh2 has:
    // no SHA-1 key exchange, no ssh-rsa (SHA-1) signatures, no CBC ciphers. Host keys
    // keep libssh2's own order, so a server's key that was trusted before is the one
    // asked for again. Ciphers: ChaCha20-Poly1305 first, as OpenSSH itself prefers it;
    // bench/sftp_throughput's "ciphers" run measured it level with AES-128-CTR (download
    // 140 vs 146 MB/s, upload 48 vs 48 MB/s, 256 MiB on a heavily loaded machine) and
    // ahead of AES-256-CTR.
    static const MethodPrefs prefs{
        .kex = "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
               "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
               "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
               "diffie-hellman-group14-sha256",
        .host_keys = "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ssh-ed25519,"
                     "rsa-sha2-512,rsa-sha2-256",
        .ciphers = "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr" TARROW_AES_GCM,
        .macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
                "hmac-sha1-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1",
    };
    return prefs;
}

std::string unmatched_offer(const KexOffer& offer, const MethodPrefs& enabled) {
    std::string out;
    auto name = [&](const char* kind, const std::vector<std::string>& offered, std::string_view ours) {
        if (in_common(offered, ours)) return;
        out += (out.empty() ? "" : "; ") + std::string(kind) + " " + joined(offered);
    };
    // One name for both directions when the server offers the same for each.
    auto name_pair = [&](const char* kind, const std::vector<std::string>& to_server,
                         const std::vector<std::string>& to_client, std::string_view ours,
                         bool need_to_server, bool need_to_client) {
        if (to_server == to_client && need_to_server && need_to_client) {
            name(kind, to_server, ours);
            return;
        }
        if (need_to_server) name((std::string(kind) + " to the server").c_str(), to_server, ours);
        if (need_to_client) name((std::string(kind) + " from the server").c_str(), to_client, ours);
    };
    name("key exchange", offer.kex, enabled.kex);
    name("host keys", offer.host_keys, enabled.host_keys);
    name_pair("ciphers", offer.ciphers_to_server, offer.ciphers_to_client, enabled.ciphers, true, true);
    name_pair("MACs", offer.macs_to_server, offer.macs_to_client, enabled.macs,
              !carries_integrity(chosen(offer.ciphers_to_server, enabled.ciphers)),
              !carries_integrity(chosen(offer.ciphers_to_client, enabled.ciphers)));
    return out;
}

}  // namespace tarrow
