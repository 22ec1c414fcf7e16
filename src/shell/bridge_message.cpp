#include "bridge_message.hpp"

#include <openssl/crypto.h>

#include "json/json_reader.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

bool launch_key_matches(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view launch_key) {
    // Refused before reading: the reader's memory grows with the text.
    if (text.size() > kJsonTextLimit)
        return fail("invalid bridge message: larger than " + std::string(kJsonTextLimitText));
    if (!is_valid_utf8(text)) return fail("invalid bridge message: not JSON");
    JsonDoc doc = read_json(text);
    const JsonNode* root = doc.root();
    if (doc.error || !root) return fail("invalid bridge message: not JSON");
    if (root->kind != JsonNode::Kind::object) return fail("invalid bridge message: not a JSON object");

    // A repeated field counts with its last value, as for command arguments.
    const JsonNode* key = nullptr;
    const JsonNode* cmd = nullptr;
    const JsonNode* args = nullptr;
    for (JsonMember member : JsonMembers(*root)) {
        std::string_view name = doc.string(*member.key);
        if (name == "key") key = member.value;
        else if (name == "cmd") cmd = member.value;
        else if (name == "args") args = member.value;
    }
    if (!key || key->kind != JsonNode::Kind::string || !launch_key_matches(doc.string(*key), launch_key))
        return fail("bridge request refused: missing or wrong key");

    if (!cmd) return fail("invalid bridge message: missing field `cmd`");
    if (cmd->kind != JsonNode::Kind::string) return fail("invalid bridge message: `cmd` is not a string");
    if (!args) return fail("invalid bridge message: missing field `args`");
    if (args->kind != JsonNode::Kind::object) return fail("invalid bridge message: `args` is not an object");

    // The argument object goes on as the page wrote it, to be read once by the command.
    return BridgeMessage{std::string(doc.string(*cmd)), std::string(text.substr(args->begin, args->end - args->begin))};
}

}  // namespace tarrow
