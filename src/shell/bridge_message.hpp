#pragma once
// One request from the page as it arrives over the bridge, parsed and checked
// against the per-launch key before anything else looks at it.
#include <string>
#include <string_view>

#include "remote/result.hpp"

namespace tarrow {

struct BridgeMessage {
    std::string cmd;
    std::string args_json;  // the argument object, its text as the message holds it
};

// Parses `text` ({cmd, args, key}; other fields are ignored); a message without the
// right key is refused before any other field is read.
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view launch_key);

// Constant-time comparison, so the key cannot be guessed byte by byte.
bool launch_key_matches(std::string_view given, std::string_view expected);

}  // namespace tarrow
