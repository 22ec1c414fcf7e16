#pragma once
// The JSON value type that the reader hands out and the commands write their answers in.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarrow {

// Ordered so that objects keep the key order the commands write them in.
using Json = nlohmann::ordered_json;

// A reply already written as JSON text (a large listing), held as a binary value of
// this subtype so that no value tree of it is ever built. It is only ever a whole
// reply, never put inside another value; json_text gives the text back as it is.
inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;

inline Json json_from_text(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

inline bool is_json_text(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kJsonTextSubtype;
}

// Compact JSON text for the page. Invalid UTF-8 in a string becomes U+FFFD rather than
// an exception thrown inside a GTK callback.
inline std::string json_text(const Json& value) {
    if (is_json_text(value)) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarrow
