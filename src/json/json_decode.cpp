/*
 * Turns a parsed JSON tree into typed values, with errors that say what was found, what was
 * expected and, in text mode, where. decode_text reads the text, hands the root node to a
 * callback, and the callback pulls values out through the JsonDecoder methods, nesting record and
 * list as needed. The tree may be partial: a null node pointer or an incomplete container means
 * reading stopped there, and the methods then report the document's own error through broken().
 * Errors travel as a message with an optional offset, and describe() turns them into the final
 * text.
 */
#include "json/json_decode.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "remote/capped_text.hpp"

namespace tarrow {

namespace {

// Decides where an error points: at a container's beginning, but at the end of any other value.
bool is_container(const JsonNode& node) {
    return node.kind == JsonNode::Kind::array || node.kind == JsonNode::Kind::object;
}

// Debug form of a text: quoted, with quote, backslash and control characters escaped,
// and at most its first kQuotedChars characters.
std::string debug_quoted(std::string_view whole) {
    std::string_view s = quoted_prefix(whole);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // The ellipsis inside the closing quote shows that the text was cut.
    if (s.size() < whole.size()) out += "\u2026";
    return out + "\"";
}

// A float written the reader's way: shortest digits, never an exponent, ".0" on whole numbers.
std::string float_text(double v) {
    // Infinities and NaN have no digits to rearrange and must not gain a ".0".
    if (!std::isfinite(v)) return fmt::format("{}", v);
    std::string s = fmt::format("{}", v);
    auto e = s.find_first_of("eE");
    // Undoes the exponent by moving the decimal point within the bare digits. For 1.5e-07 the
    // digits are 15 and the point is 1 - 7 = -6, so six zeros go in front: 0.00000015. For 1e+21
    // the point is 22, so 21 zeros follow the 1, and the last step adds ".0".
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        int exp = std::stoi(s.substr(e + 1));
        // The sign is set aside so that it does not count as a digit when the point is placed.
        bool negative = !mantissa.empty() && mantissa[0] == '-';
        if (negative) mantissa.erase(0, 1);
        std::string digits;
        int point = 0;
        auto dot = mantissa.find('.');
        if (dot == std::string::npos) {
            digits = mantissa;
            point = static_cast<int>(mantissa.size());
        } else {
            digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
            point = static_cast<int>(dot);
        }
        point += exp;
        std::string out;
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        }
        s = (negative ? "-" : "") + out;
    }
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// The wording follows the number of names; three read as "expected one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return fmt::format("expected `{}`", names[0]);
    if (names.size() == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return out;
}

}  // namespace

// Scalars are shown with their value, containers only by kind, so a large array or object cannot
// swell the message.
std::string unexpected_text(const JsonDoc& doc, const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::null: return "null";
        case JsonNode::Kind::boolean: return fmt::format("boolean `{}`", node.boolean);
        case JsonNode::Kind::pos_int: return fmt::format("integer `{}`", node.pos_int);
        case JsonNode::Kind::neg_int: return fmt::format("integer `{}`", node.neg_int);
        case JsonNode::Kind::floating: return fmt::format("floating point `{}`", float_text(node.floating));
        case JsonNode::Kind::string: return "string " + debug_quoted(doc.string(node));
        case JsonNode::Kind::array: return "sequence";
        case JsonNode::Kind::object: return "map";
    }
    return "value";
}

// The offset is kept only in text mode; without a source text there is nothing for it to point
// into.
DecodeError JsonDecoder::at(std::string message, std::size_t offset) const {
    if (mode_ == DecodeMode::text) return DecodeError{std::move(message), offset};
    return DecodeError{std::move(message), std::nullopt};
}

// The reader's own error wins, as it names the real cause and place. The end-of-input message
// stands in when a value is absent but no reading error was recorded, and it carries no offset.
DecodeError JsonDecoder::broken() const {
    if (doc_.error) return DecodeError{doc_.error->message, doc_.error->offset};
    return DecodeError{"EOF while parsing a value", std::nullopt};
}

DecodeError JsonDecoder::invalid_type(const JsonNode& node, std::string_view expected) const {
    // The reader stops before a bracket it did not want, after any other value.
    return at(fmt::format("invalid type: {}, expected {}", unexpected_text(doc_, node), expected),
              is_container(node) ? node.begin : node.end);
}

// For a value of an acceptable kind that is out of range or of the wrong shape, such as a negative
// number where u64 is wanted.
DecodeError JsonDecoder::invalid_value(const JsonNode& node, std::string_view expected) const {
    return at(fmt::format("invalid value: {}, expected {}", unexpected_text(doc_, node), expected),
              is_container(node) ? node.begin : node.end);
}

Decoded<std::string> JsonDecoder::text(const JsonNode* node) const {
    if (!node) return std::unexpected(broken());
    if (node->kind != JsonNode::Kind::string) return std::unexpected(invalid_type(*node, "a string"));
    return std::string(doc_.string(*node));
}

// Only an explicit JSON null gives an empty optional. A null pointer still goes to text() and
// fails as broken input.
Decoded<std::optional<std::string>> JsonDecoder::text_or_null(const JsonNode* node) const {
    if (node && node->kind == JsonNode::Kind::null) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(node)));
}

Decoded<bool> JsonDecoder::boolean(const JsonNode* node) const {
    if (!node) return std::unexpected(broken());
    if (node->kind != JsonNode::Kind::boolean) return std::unexpected(invalid_type(*node, "a boolean"));
    return node->boolean;
}

// A negative integer is reported as a wrong value, anything else that is not an integer as a wrong
// type. Floating nodes are refused even when they hold a whole number.
Decoded<std::uint64_t> JsonDecoder::u64(const JsonNode* node) const {
    if (!node) return std::unexpected(broken());
    if (node->kind == JsonNode::Kind::pos_int) return node->pos_int;
    if (node->kind == JsonNode::Kind::neg_int) return std::unexpected(invalid_value(*node, "u64"));
    return std::unexpected(invalid_type(*node, "u64"));
}

Decoded<std::uint16_t> JsonDecoder::u16(const JsonNode* node) const {
    if (!node) return std::unexpected(broken());
    if (node->kind == JsonNode::Kind::pos_int) {
        // The range is checked before the cast, which would otherwise wrap: 65535 passes, while
        // 65536 would turn into 0.
        if (node->pos_int > 0xFFFF) return std::unexpected(invalid_value(*node, "u16"));
        return static_cast<std::uint16_t>(node->pos_int);
    }
    if (node->kind == JsonNode::Kind::neg_int) return std::unexpected(invalid_value(*node, "u16"));
    return std::unexpected(invalid_type(*node, "u16"));
}

// Gives the index of the matching name in `names`, so the order of that list must agree with what
// the caller does with the index. Names are compared exactly, including case.
Decoded<std::size_t> JsonDecoder::variant(const JsonNode* node, std::span<const std::string_view> names) const {
    if (!node) return std::unexpected(broken());
    auto find = [&](std::string_view name, std::size_t end) -> Decoded<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::unexpected(at(fmt::format("unknown variant `{}`, {}", capped(name), one_of(names)), end));
    };
    if (node->kind == JsonNode::Kind::string) return find(doc_.string(*node), node->end);
    if (node->kind == JsonNode::Kind::object) {
        // The one-key form {"name": null}.
        JsonMembers members(*node);
        // In args mode the member count is settled before the name is looked at. In text mode only
        // an empty object is refused here; a surplus member is reported later, once the first one
        // has been checked.
        if (mode_ == DecodeMode::args) {
            if (members.size() != 1) return std::unexpected(invalid_value(*node, "map with a single key"));
        } else if (members.size() == 0) {
            if (!node->complete) return std::unexpected(broken());
            return std::unexpected(at("expected value", node->end));
        }
        JsonMember member = members.front();
        auto index = find(doc_.string(*member.key), member.key->end);
        // From here the checks follow the order of the text: name, value, surplus members, closing
        // bracket. The first fault in that order is the one reported.
        if (!index) return index;
        if (!member.value) return std::unexpected(broken());
        if (member.value->kind != JsonNode::Kind::null) return std::unexpected(invalid_type(*member.value, "unit"));
        if (members.size() != 1) return std::unexpected(at("expected value", member.value->end));
        if (!node->complete) return std::unexpected(broken());
        return index;
    }
    if (mode_ == DecodeMode::args) return std::unexpected(invalid_type(*node, "string or map"));
    return std::unexpected(at("expected value", node->begin + 1));
}

// A skipped value still has to be whole; otherwise the cut would go unnoticed at this point and a
// later message would hide the cause.
Decoded<void> JsonDecoder::ignored(const JsonNode* node) const {
    if (!node || !node->complete) return std::unexpected(broken());
    return {};
}

// Fills a struct from an object, matched by key, or, when `seq_required` is set, from an array,
// matched by position. Field callbacks run as values are met, so some may already have run when an
// error comes back. A callback given a null pointer is being asked for the field's default, so an
// optional field must handle that case itself.
Decoded<void> JsonDecoder::record(const JsonNode* node, std::string_view struct_name, std::span<const Field> fields,
                                  std::optional<std::size_t> seq_required) const {
    if (!node) return std::unexpected(broken());
    // With three fields and `seq_required` of 2, two items leave the third field to its default,
    // one item fails with "invalid length 1", and four fail with "invalid length 4".
    if (node->kind == JsonNode::Kind::array && seq_required) {
        std::string expecting = fmt::format("{} with {} elements", struct_name, fields.size());
        JsonChildren items(*node);
        std::size_t i = 0;
        for (const JsonNode* item : items) {
            if (i == fields.size()) break;
            auto done = fields[i].decode(item);
            if (!done) return done;
            ++i;
        }
        if (i < items.size() || (!node->complete && i < fields.size())) {
            // The length of an array cut short is not final, so the reading error is reported
            // instead of a wrong count.
            if (!node->complete) return std::unexpected(broken());
            return std::unexpected(at(fmt::format("invalid length {}, expected fewer elements in array", items.size()),
                                      node->end));
        }
        if (!node->complete) return std::unexpected(broken());
        if (i < *seq_required) return std::unexpected(at(fmt::format("invalid length {}, expected {}", i, expecting), node->end));
        // Trailing elements left out take their defaults.
        for (; i < fields.size(); ++i) {
            auto done = fields[i].decode(nullptr);
            if (!done) return done;
        }
        return {};
    }
    // An array also ends up here when `seq_required` is not set, and is refused as a sequence.
    if (node->kind != JsonNode::Kind::object) return std::unexpected(invalid_type(*node, struct_name));
    std::vector<bool> seen(fields.size(), false);
    for (JsonMember member : JsonMembers(*node)) {
        std::string_view key = doc_.string(*member.key);
        // One past the last field stands for "no such field"; unknown keys are skipped, not
        // refused.
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name == key) index = i;
        if (index == fields.size()) {
            auto skipped = ignored(member.value);
            if (!skipped) return skipped;
            continue;
        }
        // Refused at the second key, before its value is looked at, so a repeated field never
        // overwrites the first.
        if (seen[index]) return std::unexpected(at(fmt::format("duplicate field `{}`", capped(key)), member.key->end));
        seen[index] = true;
        // Caught before the callback runs, which would take the null pointer for a request for the
        // default.
        if (!member.value) return std::unexpected(broken());
        auto done = fields[index].decode(member.value);
        if (!done) return done;
    }
    // Must come before the search for missing fields: in a cut-off object a field may be absent
    // only because the text ended.
    if (!node->complete) return std::unexpected(broken());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (fields[i].required) return std::unexpected(at(fmt::format("missing field `{}`", fields[i].name), node->end));
        auto done = fields[i].decode(nullptr);  // the field's default
        if (!done) return done;
    }
    return {};
}

// Stops at the first element that fails. Completeness is checked last, so elements read before a
// cut have already reached the callback.
Decoded<void> JsonDecoder::list(const JsonNode* node, const std::function<Decoded<void>(const JsonNode*)>& element) const {
    if (!node) return std::unexpected(broken());
    if (node->kind != JsonNode::Kind::array) return std::unexpected(invalid_type(*node, "a sequence"));
    for (const JsonNode* item : JsonChildren(*node)) {
        auto done = element(item);
        if (!done) return done;
    }
    if (!node->complete) return std::unexpected(broken());
    return {};
}

// The position suffix is worked out from `text`, which must therefore be the same text the
// document was read from.
std::string JsonDecoder::describe(const DecodeError& error, std::string_view text) const {
    if (mode_ != DecodeMode::text || !error.offset) return error.message;
    return error.message + json_position_suffix(text, *error.offset);
}

Result<void> decode_text(std::string_view text,
                         const std::function<Decoded<void>(const JsonDecoder&, const JsonNode*)>& decode) {
    JsonDoc doc = read_json(text);
    JsonDecoder decoder(DecodeMode::text, doc);
    // Decoding runs even if reading failed, so a wrong type in the part that was read is reported
    // ahead of a syntax error further on.
    auto done = decode(decoder, doc.root());
    if (!done) return fail(decoder.describe(done.error(), text));
    // Catches a reading error the callback did not run into, so a damaged document is not accepted
    // because the inspected part was good.
    if (doc.error) return fail(decoder.describe(decoder.broken(), text));
    return {};
}

}  // namespace tarrow
