#pragma once
// Typed decoding over the reader's tree, with the reader's texts: "invalid type:
// {found}, expected {what}", "invalid value: ...", "missing field `k`", "duplicate
// field `k`", "invalid length n, expected ...", "unknown variant `v`, expected ...".
// In text mode (a file) each text carries the position at which reading stopped; in
// argument mode (a bridge call, already read as a whole) it carries none.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.hpp"
#include "remote/result.hpp"

namespace tarrow {

struct DecodeError {
    std::string message;
    std::optional<std::size_t> offset;  // text mode only
};

template <class T>
using Decoded = Expected<T, DecodeError>;

enum class DecodeMode : std::uint8_t { args, text };

class JsonDecoder {
public:
    JsonDecoder(DecodeMode mode, const JsonDoc& doc) : mode_(mode), doc_(doc) {}

    DecodeMode mode() const { return mode_; }

    // A null node is the place where the text broke off: the syntax error.
    DecodeError broken() const;

    DecodeError invalid_type(const JsonNode& node, std::string_view expected) const;
    DecodeError invalid_value(const JsonNode& node, std::string_view expected) const;

    Decoded<std::string> text(const JsonNode* node) const;                 // "a string"
    Decoded<std::optional<std::string>> text_or_null(const JsonNode* node) const;
    Decoded<bool> boolean(const JsonNode* node) const;                     // "a boolean"
    Decoded<std::uint64_t> u64(const JsonNode* node) const;
    Decoded<std::uint16_t> u16(const JsonNode* node) const;
    // A unit-only enum: "name" or {"name": null}; gives the variant's index.
    Decoded<std::size_t> variant(const JsonNode* node, std::span<const std::string_view> names) const;
    // A value that is skipped (an unknown key): only its syntax matters.
    Decoded<void> ignored(const JsonNode* node) const;

    // A struct: an object (keys in any order, unknown keys skipped, a known key twice
    // refused, the first missing required field in field order reported), or, when
    // `seq_required` is set, an array in field order with at least that many elements.
    struct Field {
        std::string_view name;
        bool required;
        std::function<Decoded<void>(const JsonNode*)> decode;
    };
    Decoded<void> record(const JsonNode* node, std::string_view struct_name, std::span<const Field> fields,
                         std::optional<std::size_t> seq_required = std::nullopt) const;

    // A list: each element decoded in order.
    Decoded<void> list(const JsonNode* node, const std::function<Decoded<void>(const JsonNode*)>& element) const;

    // The user-visible text: the message, plus the position suffix in text mode.
    std::string describe(const DecodeError& error, std::string_view text) const;

private:
    DecodeError at(std::string message, std::size_t offset) const;
    DecodeMode mode_;
    const JsonDoc& doc_;
};

// How the reader names a value in its messages: `string "x"`, `integer `-1``, `map`...
std::string unexpected_text(const JsonDoc& doc, const JsonNode& node);

// Reads a whole text as one value decoded by `decode`; any failure gives the message
// with " at line L column C".
Result<void> decode_text(std::string_view text, const std::function<Decoded<void>(const JsonDecoder&, const JsonNode*)>& decode);

// A field setter for struct decoding: stores the decoded value into `slot`, or leaves
// the default when the field is absent.
template <class T, class F>
std::function<Decoded<void>(const JsonNode*)> into(T& slot, F decode) {
    return [&slot, decode](const JsonNode* node) -> Decoded<void> {
        if (!node) return {};
        slot = TRY(decode(node));
        return {};
    };
}

}  // namespace tarrow
