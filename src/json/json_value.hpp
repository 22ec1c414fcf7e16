#pragma once
// The JSON value type that the reader hands out and the commands write their answers in.
#include <string>

#include <nlohmann/json.hpp>

namespace tarrow {

// Ordered so that objects keep the key order the commands write them in.
using Json = nlohmann::ordered_json;

// Compact JSON text for the page. Invalid UTF-8 in a string becomes U+FFFD rather than
// an exception thrown inside a GTK callback.
inline std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarrow
