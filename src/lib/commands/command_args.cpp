/*
 * Turns the argument text of one bridge call into typed values or a refusal text. parse reads the
 * text once into a document that the object keeps; each typed getter then goes through get, which
 * looks the key up with find and hands the node to a decoder. A key that is absent and a value
 * that does not decode are refused in different words.
 */
#include "lib/commands/command_args.hpp"

#include <array>

#include <fmt/format.h>

namespace tarrow {

Result<CommandArgs> CommandArgs::parse(std::string cmd, std::string args_json) {
    // Refused before reading: the reader's memory grows with the text.
    if (args_json.size() > kJsonTextLimit)
        return fail(fmt::format("invalid arguments for command {}: the argument text is larger than {}", cmd,
                                kJsonTextLimitText));
    // Blank text passes as an object without keys, so a command that needs one names the missing
    // key instead of reporting a syntax error.
    if (args_json.find_first_not_of(" \t\r\n") == std::string::npos) args_json = "{}";
    auto doc = std::make_shared<JsonDoc>(read_json(args_json));
    if (doc->error) {
        return fail(fmt::format("invalid arguments for command {}: {}{}", cmd, doc->error->message,
                                json_position_suffix(args_json, doc->error->offset)));
    }
    return CommandArgs(std::move(cmd), std::move(doc));
}

// Null also when the root is not an object: [1] is refused as a missing key.
const JsonNode* CommandArgs::find(std::string_view key) const {
    const JsonNode* root = doc_->root();
    if (!root || root->kind != JsonNode::Kind::object) return nullptr;
    const JsonNode* found = nullptr;
    // No early exit, so that {"id":1,"id":2} gives 2.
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

Decoded<TransferDirection> decode_direction(const JsonDecoder& decoder, const JsonNode* node) {
    static constexpr std::array<std::string_view, 2> kNames = {"upload", "download"};
    // variant answers with an index into kNames, so the order there matters: 0 is upload, and
    // whatever else it accepts becomes download.
    return TRY(decoder.variant(node, kNames)) == 0 ? TransferDirection::upload : TransferDirection::download;
}

}  // namespace tarrow
