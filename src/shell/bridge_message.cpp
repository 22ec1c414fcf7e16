#include "bridge_message.hpp"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

namespace tarrow {

bool launch_key_matches(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view launch_key) {
    auto message = nlohmann::ordered_json::parse(text, nullptr, false);
    if (message.is_discarded()) return fail("invalid bridge message: not JSON");
    if (!message.is_object()) return fail("invalid bridge message: not a JSON object");

    auto key = message.find("key");
    if (key == message.end() || !key->is_string() || !launch_key_matches(key->get_ref<const std::string&>(), launch_key))
        return fail("bridge request refused: missing or wrong key");

    auto cmd = message.find("cmd");
    if (cmd == message.end()) return fail("invalid bridge message: missing field `cmd`");
    if (!cmd->is_string()) return fail("invalid bridge message: `cmd` is not a string");
    auto args = message.find("args");
    if (args == message.end()) return fail("invalid bridge message: missing field `args`");
    if (!args->is_object()) return fail("invalid bridge message: `args` is not an object");
    auto callback = message.find("callback");
    if (callback == message.end()) return fail("invalid bridge message: missing field `callback`");
    if (!callback->is_number_unsigned()) return fail("invalid bridge message: `callback` is not a whole number");

    return BridgeMessage{cmd->get<std::string>(), args->dump(), callback->get<std::uint64_t>()};
}

}  // namespace tarrow
