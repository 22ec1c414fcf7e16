/*
 * Turns a parsed JSON tree into connection parameters by handing the strict decoder a table that
 * pairs each key with a converter and a destination in one ConnParams. A failed decode returns
 * before that half-filled value can leave.
 */
#include "lib/sessions/conn_params_decode.hpp"

#include <array>

namespace tarrow {

Decoded<Protocol> decode_protocol(const JsonDecoder& decoder, const JsonNode* node) {
    // The position found here is cast straight to Protocol, so this order must match the
    // enumerator values: "sftp" gives 2.
    static constexpr std::array<std::string_view, 3> kNames = {"ftp", "ftps", "sftp"};
    return static_cast<Protocol>(TRY(decoder.variant(node, kNames)));
}

Decoded<ConnParams> decode_conn_params(const JsonDecoder& d, const JsonNode* node) {
    ConnParams p;
    auto text = [&d](const JsonNode* n) { return d.text(n); };
    auto text_or_null = [&d](const JsonNode* n) { return d.text_or_null(n); };
    auto flag = [&d](const JsonNode* n) { return d.boolean(n); };
    // Entry order is also the element order of the array form, so inserting an entry midway shifts
    // the later ones.
    const std::array<JsonDecoder::Field, 10> fields = {{
        {"protocol", false, into(p.protocol, [&d](const JsonNode* n) { return decode_protocol(d, n); })},
        {"host", true, into(p.host, text)},
        {"port", true, into(p.port, [&d](const JsonNode* n) { return d.u16(n); })},
        {"user", false, into(p.user, text)},
        {"password", false, into(p.password, text)},
        {"keyPath", false, into(p.key_path, text_or_null)},
        {"trustHostKey", false, into(p.trust_host_key, text_or_null)},
        {"siteId", false, into(p.site_id, text_or_null)},
        {"acceptInvalidCerts", false, into(p.accept_invalid_certs, flag)},
        {"passive", false, into(p.passive, flag)},
    }};
    // The array form needs protocol, host and port; later elements may be left out.
    TRY_VOID(d.record(node, "struct ConnParams", fields, 3));
    return p;
}

}  // namespace tarrow
