#pragma once
// The JSON value type that the reader hands out and the commands write their answers in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarrow {

// Ordered so that objects keep the key order the commands write them in.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                  double, std::allocator, nlohmann::adl_serializer>;

// Compact JSON text for the page. Invalid UTF-8 in a string becomes U+FFFD rather than
// an exception thrown inside a GTK callback.
inline std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarrow
