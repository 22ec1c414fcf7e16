#include "lib/commands/command_args.hpp"

#include <array>

#include <fmt/format.h>

namespace tarrow {

Result<CommandArgs> CommandArgs::parse(std::string cmd, std::string args_json) {
    // Refused before reading: the reader's memory grows with the text.
    if (args_json.size() > kJsonTextLimit)
        return fail(fmt::format("invalid arguments for command {}: the argument text is larger than {}", cmd,
                                kJsonTextLimitText));
    if (args_json.find_first_not_of(" \t\r\n") == std::string::npos) args_json = "{}";
    auto doc = std::make_shared<JsonDoc>(read_json(args_json));
    if (doc->error) {
        return fail(fmt::format("invalid arguments for command {}: {}{}", cmd, doc->error->message,
                                json_position_suffix(args_json, doc->error->offset)));
    }
    return CommandArgs(std::move(cmd), std::move(doc));
}

const JsonNode* CommandArgs::find(std::string_view key) const {
    const JsonNode* root = doc_->root();
    if (!root || root->kind != JsonNode::Kind::object) return nullptr;
    const JsonNode* found = nullptr;
    for (JsonMember member : JsonMembers(*root))
        if (doc_->string(*member.key) == key) found = member.value;
    return found;
}

std::string CommandArgs::missing(std::string_view key) const {
    return fmt::format("command {} missing required key {}", cmd_, key);
}

std::string CommandArgs::invalid(std::string_view key, const std::string& why) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, why);
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    return get<std::string>(key, [](const JsonDecoder& d, const JsonNode* n) { return d.text(n); });
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    return get<bool>(key, [](const JsonDecoder& d, const JsonNode* n) { return d.boolean(n); });
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const {
    return get<std::uint64_t>(key, [](const JsonDecoder& d, const JsonNode* n) { return d.u64(n); });
}

Result<ConnParams> CommandArgs::conn_params(std::string_view key) const {
    return get<ConnParams>(key, decode_conn_params);
}

Result<TransferDirection> CommandArgs::direction(std::string_view key) const {
    return get<TransferDirection>(key, decode_direction);
}

Decoded<Protocol> decode_protocol(const JsonDecoder& decoder, const JsonNode* node) {
    static constexpr std::array<std::string_view, 3> kNames = {"ftp", "ftps", "sftp"};
    auto index = decoder.variant(node, kNames);
    if (!index) return std::unexpected(index.error());
    return static_cast<Protocol>(*index);
}

Decoded<TransferDirection> decode_direction(const JsonDecoder& decoder, const JsonNode* node) {
    static constexpr std::array<std::string_view, 2> kNames = {"upload", "download"};
    auto index = decoder.variant(node, kNames);
    if (!index) return std::unexpected(index.error());
    return *index == 0 ? TransferDirection::upload : TransferDirection::download;
}

Decoded<ConnParams> decode_conn_params(const JsonDecoder& d, const JsonNode* node) {
    ConnParams p;
    auto text = [&d](const JsonNode* n) { return d.text(n); };
    auto text_or_null = [&d](const JsonNode* n) { return d.text_or_null(n); };
    auto flag = [&d](const JsonNode* n) { return d.boolean(n); };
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
    auto done = d.record(node, "struct ConnParams", fields, 3);
    if (!done) return std::unexpected(done.error());
    return p;
}

}  // namespace tarrow
