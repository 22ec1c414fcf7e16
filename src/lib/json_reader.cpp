/*
 * Turns JSON text into a tree of nodes by recursive descent, then offers that tree as an nlohmann
 * value and byte offsets as line and column text. One position moves forward through the text, and
 * each parsing step leaves it just after what it consumed. The first failure is recorded once and
 * unwinds every level by returning false, while the containers that were open are kept and marked
 * incomplete. A caller should therefore look at both the root and the error, since a document can
 * have both.
 */
#include "json_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tarrow {

namespace {

// Bounds the recursion of value, array and object. The root has depth 0 and the test is depth + 1
// > 128, so 128 nested containers are read and the 129th is refused.
constexpr int kMaxDepth = 128;

// Reads one text once: position, error and `started_` are not reset between runs. It views the
// text without copying it, so the text must outlive run(); the nodes hold their own strings and do
// not refer back to it. `pos_` stays at or below the text size, which the subtractions of `pos_`
// from the size rely on.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    JsonDoc run() {
        JsonDoc doc;
        auto root = std::make_unique<JsonNode>();
        // Without a begun value the root stays null. For `[1,2` the root is an incomplete array
        // holding 1 and 2, next to the error "EOF while parsing a list".
        if (!value(*root, 0)) {
            if (started_) doc.root = std::move(root);
            doc.error = std::move(error_);
            return doc;
        }
        doc.root = std::move(root);
        skip_ws();
        // The root is kept here too. For `1 x` reading stops before the x at position 2, and the
        // reported offset is 3.
        if (pos_ < text_.size()) doc.error = JsonSyntaxError{"trailing characters", peek_offset()};
        return doc;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    // The position the reader reports for a problem with the next, unread byte.
    std::size_t peek_offset() const { return std::min(text_.size(), pos_ + 1); }

    // Returns false so that a caller can record the error and leave in one statement. Use
    // fail_peek when the offending byte is still unread and fail_here when it has been consumed:
    // both then give an offset that includes that byte.
    bool fail_at(std::string message, std::size_t offset) {
        error_ = JsonSyntaxError{std::move(message), offset};
        return false;
    }
    bool fail_peek(std::string message) { return fail_at(std::move(message), peek_offset()); }
    bool fail_here(std::string message) { return fail_at(std::move(message), pos_); }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Parses one value into `node`. On failure `node` holds what was read (containers
    // marked incomplete) and started_ says whether a value had begun at all.
    bool value(JsonNode& node, int depth) {
        skip_ws();
        if (at_end()) return fail_peek("EOF while parsing a value");
        node.begin = pos_;
        char c = peek();
        // The first byte alone decides the kind of value, and the chosen function must consume
        // that byte itself.
        bool ok;
        switch (c) {
            case 'n': ok = ident(node, "null"); break;
            case 't': ok = ident(node, "true"); break;
            case 'f': ok = ident(node, "false"); break;
            case '"': ok = string(node.string); node.kind = JsonNode::Kind::string; break;
            // Set before the contents are read, so a container that breaks off still counts as
            // begun. A string, number or word counts only once it is complete.
            case '[': started_ = true; ok = array(node, depth); break;
            case '{': started_ = true; ok = object(node, depth); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ok = number(node);
                } else {
                    return fail_peek("expected value");
                }
        }
        // `end` keeps its initial 0 on this path, so a node's byte range is usable only when
        // `complete` is true.
        if (!ok) {
            node.complete = false;
            return false;
        }
        started_ = true;
        node.end = pos_;
        return true;
    }

    // The switch in value has already matched the first letter, so comparing starts at the second.
    // A wrong letter is consumed before the error is recorded: `nulx` fails at offset 4.
    bool ident(JsonNode& node, std::string_view word) {
        ++pos_;
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (text_[pos_++] != word[i]) return fail_here("expected ident");
        }
        if (word == "null") {
            node.kind = JsonNode::Kind::null;
        } else {
            node.kind = JsonNode::Kind::boolean;
            node.boolean = word == "true";
        }
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned& out) {
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return fail_here("EOF while parsing a string");
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int v = hex_value(text_[pos_++]);
            if (v < 0) return fail_here("invalid escape");
            out = out * 16 + static_cast<unsigned>(v);
        }
        return true;
    }

    // Writes one code point as one to four bytes, with six bits in each byte after the first.
    // U+00E9 takes the two-byte branch: 0xC0 | 3 is 0xC3, and 0x80 | 0x29 is 0xA9. Surrogates must
    // be sorted out beforehand, as escape does, because they would be encoded here unchecked.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool escape(std::string& out) {
        if (at_end()) return fail_here("EOF while parsing a string");
        char c = text_[pos_++];
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return fail_here("invalid escape");
        }
        unsigned cp;
        if (!hex4(cp)) return false;
        // A low surrogate has meaning only after a high one, so it is refused in first place.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                if (text_.size() - pos_ < 2) {
                    pos_ = text_.size();
                    return fail_here("EOF while parsing a string");
                }
                pos_ += 2;
                return fail_here("unexpected end of hex escape");
            }
            pos_ += 2;
            unsigned low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(out, cp);
        return true;
    }

    // Appends the decoded text to `out`, copying runs of plain bytes in one go and stopping only
    // at a quote, a backslash or a control byte. Bytes from 0x80 up are copied unchecked, so
    // invalid UTF-8 in the source is still invalid in the result.
    bool string(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            std::size_t start = pos_;
            while (pos_ < text_.size()) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative and
                // pass for control characters.
                unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(text_.substr(start, pos_ - start));
            if (at_end()) return fail_here("EOF while parsing a string");
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    bool digits_follow() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    // Checks the JSON grammar by hand first, because the strto functions accept forms that JSON
    // forbids, and only then converts. Whole numbers stay exact integers where 64 bits suffice.
    bool number(JsonNode& node) {
        std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end()) return fail_here("invalid number");
        char first = text_[pos_++];
        if (first < '0' || first > '9') return fail_here("invalid number");
        // A leading zero must stand alone: `01` is refused, while `0`, `0.5` and `0e1` pass.
        if (first == '0' && digits_follow()) return fail_peek("invalid number");
        while (digits_follow()) ++pos_;
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            ++pos_;
            is_float = true;
            if (!digits_follow()) return at_end() ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
            while (digits_follow()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            is_float = true;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digits_follow()) return at_end() ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
            while (digits_follow()) ++pos_;
        }
        // The strto functions need a terminating zero, which a view into the text does not have.
        std::string digits(text_.substr(start, pos_ - start));
        if (!is_float) {
            // The conversions set errno on overflow but do not clear it on success, so an old
            // value would look like a range error.
            errno = 0;
            if (negative) {
                long long v = std::strtoll(digits.c_str(), nullptr, 10);
                if (errno == 0) {
                    // `-0` is stored as the unsigned 0, so neg_int nodes are strictly below zero.
                    node.kind = v == 0 ? JsonNode::Kind::pos_int : JsonNode::Kind::neg_int;
                    node.neg_int = v;
                    node.pos_int = 0;
                    return true;
                }
            } else {
                unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
                if (errno == 0) {
                    node.kind = JsonNode::Kind::pos_int;
                    node.pos_int = v;
                    return true;
                }
            }
            // Too large for a 64-bit integer: read as a floating-point number.
        }
        // Fractions, exponents and oversized integers end up here: 18446744073709551616 is one
        // above the unsigned limit and becomes a double, with the loss of precision that brings.
        double v = std::strtod(digits.c_str(), nullptr);
        // Only overflow is refused, as with `1e400`; a number too small for a double is taken as
        // strtod returns it.
        if (std::isinf(v)) return fail_here("number out of range");
        node.kind = JsonNode::Kind::floating;
        node.floating = v;
        return true;
    }

    bool array(JsonNode& node, int depth) {
        // The kind is set before the depth test, so a container refused for its depth is still
        // recognised as one by the caller.
        node.kind = JsonNode::Kind::array;
        if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
        ++pos_;
        bool first = true;
        for (;;) {
            skip_ws();
            if (at_end()) return fail_peek("EOF while parsing a list");
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (!first) {
                if (peek() != ',') return fail_peek("expected `,` or `]`");
                ++pos_;
                skip_ws();
                // At the end of the text this test is passed over, and value then reports "EOF
                // while parsing a value".
                if (!at_end() && peek() == ']') return fail_peek("trailing comma");
            }
            first = false;
            JsonNode item;
            bool ok = value(item, depth + 1);
            // An unfinished container is kept and an unfinished scalar is dropped: `[1,[2,` yields
            // 1 and an incomplete array holding 2. An array or object refused for its depth
            // consumed nothing, so its begin equals `pos_` and it is left out.
            if (ok || item.kind == JsonNode::Kind::array || item.kind == JsonNode::Kind::object) {
                if (ok || item.begin < pos_) node.items.push_back(std::move(item));
            }
            if (!ok) return false;
        }
    }

    // Follows the same steps as array, with a key and a colon before each value. Repeated keys are
    // appended like others, not merged.
    bool object(JsonNode& node, int depth) {
        node.kind = JsonNode::Kind::object;
        if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
        ++pos_;
        bool first = true;
        for (;;) {
            skip_ws();
            if (at_end()) return fail_peek("EOF while parsing an object");
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (!first) {
                if (peek() != ',') return fail_peek("expected `,` or `}`");
                ++pos_;
                skip_ws();
                if (at_end()) return fail_peek("EOF while parsing a value");
                if (peek() == '}') return fail_peek("trailing comma");
            }
            first = false;
            if (peek() != '"') return fail_peek("key must be a string");
            JsonMember member;
            if (!string(member.key)) return false;
            skip_ws();
            member.key_end = pos_;
            // The member is stored before its colon and value are read, so a key survives when the
            // text breaks off behind it. `slot` stays valid because nothing else is added to this
            // node's members before the next round.
            node.members.push_back(std::move(member));
            JsonMember& slot = node.members.back();
            if (at_end()) return fail_peek("EOF while parsing an object");
            if (peek() != ':') return fail_peek("expected `:`");
            ++pos_;
            auto item = std::make_unique<JsonNode>();
            bool ok = value(*item, depth + 1);
            // A broken scalar leaves the member's value null, whereas a broken container is
            // attached with the part that was read.
            if (ok || ((item->kind == JsonNode::Kind::array || item->kind == JsonNode::Kind::object) && !item->complete))
                slot.value = std::move(item);
            if (!ok) return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Once true it stays true for the rest of the run, so a later failure deep inside does not
    // discard the root.
    bool started_ = false;
    JsonSyntaxError error_{"", 0};
};

}  // namespace

JsonDoc read_json(std::string_view text) { return Parser(text).run(); }

std::string json_position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Copies the tree recursively and ignores `complete`, so a caller that wants only whole documents
// must check the error first.
Json json_from_node(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::null: return Json(nullptr);
        case JsonNode::Kind::boolean: return Json(node.boolean);
        case JsonNode::Kind::pos_int: return Json(node.pos_int);
        case JsonNode::Kind::neg_int: return Json(node.neg_int);
        case JsonNode::Kind::floating: return Json(node.floating);
        case JsonNode::Kind::string: return Json(node.string);
        case JsonNode::Kind::array: {
            Json out = Json::array();
            for (const auto& item : node.items) out.push_back(json_from_node(item));
            return out;
        }
        case JsonNode::Kind::object: {
            // A member without a value is skipped and not set to null. With `{"a":1,"a"` the key
            // keeps its earlier value 1.
            Json out = Json::object();
            for (const auto& member : node.members)
                if (member.value) out[member.key] = json_from_node(*member.value);
            return out;
        }
    }
    return Json(nullptr);
}

}  // namespace tarrow
