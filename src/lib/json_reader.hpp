#pragma once
// A strict JSON reader for decoding arguments and sites.json. It keeps what the
// decoding texts need and a general-purpose DOM drops: every member of an object in
// source order (a key given twice stays twice), each value's byte range, and, on a
// syntax error, the part read before it together with the reader's message and
// position, so that a type error earlier in the text is still the one reported.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_port.hpp"

namespace tarrow {

struct JsonMember;

struct JsonNode {
    enum class Kind : std::uint8_t { null, boolean, pos_int, neg_int, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t pos_int = 0;
    std::int64_t neg_int = 0;
    double floating = 0;
    std::string string;
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;
    std::size_t begin = 0;   // offset of the first byte
    std::size_t end = 0;     // offset after the last byte
    bool complete = true;    // false: the text broke off inside (see JsonDoc::error)
};

struct JsonMember {
    std::string key;
    std::size_t key_end = 0;            // offset after the key and the blanks after it
    std::unique_ptr<JsonNode> value;    // null when the text broke off before it
};

struct JsonSyntaxError {
    std::string message;  // such as "expected value", "EOF while parsing a list"
    std::size_t offset;   // where the reader stopped, for the line/column suffix
};

struct JsonDoc {
    std::unique_ptr<JsonNode> root;       // null when the text broke off before any value
    std::optional<JsonSyntaxError> error;  // the first syntax error, if any
};

// Reads one JSON value with optional blanks around it.
JsonDoc read_json(std::string_view text);

// " at line L column C" for a byte offset: line counted from 1, column the number
// of bytes before the offset on its line.
std::string json_position_suffix(std::string_view text, std::size_t offset);

// The value as an nlohmann JSON (a repeated key keeps its last value).
Json json_from_node(const JsonNode& node);

}  // namespace tarrow
