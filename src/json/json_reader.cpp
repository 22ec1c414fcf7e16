/*
 * A recursive-descent parser turns a text into a flat array of nodes plus one pool of decoded
 * strings, and two helpers use the result: one renders a byte offset as line and column, the other
 * rebuilds a node as a Json value. Each parse step returns false after recording an error, and the
 * callers pass that false straight up, so the first error ends the reading. Containers already
 * open at that point stay in the array, with counts and spans that match what was read, so a
 * partial tree can be walked like a whole one.
 */
#include "json/json_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tarrow {

namespace {

// The root is parsed at depth 0 and a container checks depth + 1, so 128 nested containers are
// accepted and the 129th fails. This also bounds the recursion of value(), array() and object().
constexpr int kMaxDepth = 128;

// The reader's cost per value; a larger node would multiply the memory a text takes.
static_assert(sizeof(JsonNode) == 24);

// An upper bound on the nodes a text can make: the root, and one node after each
// opening bracket, comma and colon outside strings. Reserving it up front keeps the
// node array from being copied as it grows.
std::size_t node_bound(std::string_view text) {
    // For `{"a":1,"b":2}` the count is 1 for the root plus one brace, two colons and one comma, 5
    // in all, which is exactly the object, two keys and two values. An empty container or a
    // malformed text only makes the bound too high.
    std::size_t bound = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string
            // and let later punctuation be counted wrongly.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ',' || c == ':' || c == '[' || c == '{') {
            ++bound;
        }
    }
    return bound;
}

// Holds the cursor, the pending error and the document being built. One instance serves one run(),
// since that moves the document out.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    JsonDoc run() {
        doc_.nodes.reserve(node_bound(text_));
        doc_.pool.reserve(text_.size());  // decoded strings never outgrow their literals
        if (!value(0)) {
            // A scalar that broke off leaves no node; a container keeps what it read.
            doc_.error = std::move(error_);
            if (!started_) doc_.nodes.clear();
            return std::move(doc_);
        }
        skip_ws();
        // The root value was complete, so its tree is kept beside the error.
        if (pos_ < text_.size()) doc_.error = JsonSyntaxError{"trailing characters", peek_offset()};
        return std::move(doc_);
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    // The position the reader reports for a problem with the next, unread byte.
    std::size_t peek_offset() const { return std::min(text_.size(), pos_ + 1); }
    // Nodes are looked up by index at each use, because appending a child may move the array and
    // would leave a held reference dangling.
    JsonNode& node(std::size_t index) { return doc_.nodes[index]; }
    static bool is_container(const JsonNode& n) {
        return n.kind == JsonNode::Kind::array || n.kind == JsonNode::Kind::object;
    }

    bool fail_at(std::string message, std::size_t offset) {
        error_ = JsonSyntaxError{std::move(message), offset};
        return false;
    }
    // Used when the offending byte has not been consumed: the offset counts that byte too, capped
    // at the end of the text. An `x` at position 0 is thus reported at offset 1, column 1.
    bool fail_peek(std::string message) { return fail_at(std::move(message), peek_offset()); }
    // Used when the offending byte is already consumed or the text has run out, so pos_ itself is
    // the offset to report.
    bool fail_here(std::string message) { return fail_at(std::move(message), pos_); }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Parses one value and appends its node (and its subtree). On failure a container
    // stays, marked incomplete, with what was read of it; a scalar leaves nothing.
    bool value(int depth) {
        skip_ws();
        if (at_end()) return fail_peek("EOF while parsing a value");
        // The node is appended before its content is parsed, which puts a parent ahead of its
        // subtree. The index is kept to fill the node in afterwards and to cut it off again on
        // failure.
        std::size_t index = doc_.nodes.size();
        doc_.nodes.emplace_back();
        node(index).begin = static_cast<std::uint32_t>(pos_);
        char c = peek();
        bool ok;
        switch (c) {
            case 'n': ok = ident(index, "null"); break;
            case 't': ok = ident(index, "true"); break;
            case 'f': ok = ident(index, "false"); break;
            case '"': ok = string(index); break;
            case '[': started_ = true; ok = array(index, depth); break;
            case '{': started_ = true; ok = object(index, depth); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ok = number(index);
                } else {
                    doc_.nodes.pop_back();
                    return fail_peek("expected value");
                }
        }
        if (!ok) {
            // array() and object() set the kind before anything in them can fail, so this test is
            // reliable even for a container refused for its depth. The span must be set here as
            // well, or iteration over the parent's children would step into this subtree.
            if (is_container(node(index))) {
                node(index).complete = false;
                node(index).span = static_cast<std::uint32_t>(doc_.nodes.size() - index);
            } else {
                doc_.nodes.resize(index);
            }
            return false;
        }
        started_ = true;
        node(index).end = static_cast<std::uint32_t>(pos_);
        // In `[1,[2]]` the nodes are root, 1, inner array, 2: the inner array at index 2 gets span
        // 4 - 2 = 2 and the root gets 4.
        if (is_container(node(index))) node(index).span = static_cast<std::uint32_t>(doc_.nodes.size() - index);
        return true;
    }

    // The caller has matched the first letter, so comparison starts at the second. A mismatching
    // byte is consumed before the failure: `nux` is reported at offset 3.
    bool ident(std::size_t index, std::string_view word) {
        ++pos_;
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (text_[pos_++] != word[i]) return fail_here("expected ident");
        }
        if (word == "null") {
            node(index).kind = JsonNode::Kind::null;
        } else {
            node(index).kind = JsonNode::Kind::boolean;
            node(index).boolean = word == "true";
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
        // With fewer than four bytes left the cursor jumps to the end, so the error is placed at
        // the end of the text even if a closing quote is among those bytes.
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

    // Encodes one code point in one to four bytes. Surrogates must be combined or refused
    // beforehand, as escape() does, since nothing here checks for them.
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

    // Called with the cursor just after the backslash; appends the decoded character to `out` and
    // leaves the cursor after the whole escape.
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

    // Reads a string literal into the pool and makes `index` a string node for it.
    bool string(std::size_t index) {
        // The pool is shared by all strings, so the node stores an offset and a length. They stay
        // valid when the pool grows, where a pointer might not.
        std::string& out = doc_.pool;
        std::size_t offset = out.size();
        ++pos_;  // the opening quote
        node(index).kind = JsonNode::Kind::string;
        for (;;) {
            std::size_t start = pos_;
            while (pos_ < text_.size()) {
                unsigned char c = static_cast<unsigned char>(text_[pos_]);
                // Stops only at a quote, a backslash or a control byte, so a plain run is appended
                // in one piece. Bytes from 0x80 up are copied as they stand.
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(text_.substr(start, pos_ - start));
            if (at_end()) return fail_here("EOF while parsing a string");
            char c = text_[pos_++];
            if (c == '"') {
                // Written only once the closing quote is seen; after a failure the caller removes
                // the node, while bytes already decoded stay in the pool unreferenced.
                node(index).text.offset = static_cast<std::uint32_t>(offset);
                node(index).text.length = static_cast<std::uint32_t>(out.size() - offset);
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    bool digits_follow() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    // Checks the grammar by hand first, because the strto* functions accept forms that JSON
    // forbids, such as leading blanks or hexadecimal. A value without fraction or exponent becomes
    // an integer node if it fits in 64 bits, otherwise a floating one.
    bool number(std::size_t index) {
        std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end()) return fail_here("invalid number");
        char first = text_[pos_++];
        if (first < '0' || first > '9') return fail_here("invalid number");
        // A leading zero must stand alone: `0` and `0.5` pass, `01` fails at the `1`.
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
        // The strto* functions need a terminated string, which a view into the text does not give.
        std::string digits(text_.substr(start, pos_ - start));
        JsonNode& n = node(index);
        if (!is_float) {
            // errno is the only sign of overflow here and success does not reset it, so it must be
            // cleared before the call.
            errno = 0;
            if (negative) {
                long long v = std::strtoll(digits.c_str(), nullptr, 10);
                if (errno == 0) {
                    // `-0` is stored as pos_int 0, so a neg_int node is always below zero.
                    if (v == 0) {
                        n.kind = JsonNode::Kind::pos_int;
                        n.pos_int = 0;
                    } else {
                        n.kind = JsonNode::Kind::neg_int;
                        n.neg_int = v;
                    }
                    return true;
                }
            } else {
                // 18446744073709551615 still fits and is stored exactly; one more sets errno and
                // falls through to the floating-point reading, which may round.
                unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
                if (errno == 0) {
                    n.kind = JsonNode::Kind::pos_int;
                    n.pos_int = v;
                    return true;
                }
            }
            // Too large for a 64-bit integer: read as a floating-point number.
        }
        double v = std::strtod(digits.c_str(), nullptr);
        // Only overflow is refused, as with `1e999`; a value too small for a double is taken as
        // strtod returns it.
        if (std::isinf(v)) return fail_here("number out of range");
        n.kind = JsonNode::Kind::floating;
        n.floating = v;
        return true;
    }

    bool array(std::size_t index, int depth) {
        node(index).kind = JsonNode::Kind::array;
        node(index).count = 0;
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
                // Checked here so that `[1,]` gets its own message instead of the "expected value"
                // that value() would give. A text ending after the comma is left to value(), which
                // reports the end of input.
                if (!at_end() && peek() == ']') return fail_peek("trailing comma");
            }
            first = false;
            std::size_t before = doc_.nodes.size();
            bool ok = value(depth + 1);
            // Counted by whether a node was left, not by success: a nested container that broke
            // off is still a child, a broken scalar is not. Otherwise the count would disagree
            // with the nodes that follow.
            if (doc_.nodes.size() > before) ++node(index).count;
            if (!ok) return false;
        }
    }

    bool object(std::size_t index, int depth) {
        node(index).kind = JsonNode::Kind::object;
        // Keys and values are counted separately, so an odd count means the last key has no value.
        // `{"a":1,"b"` ends with count 3, and JsonMembers gives a null value for `b`.
        node(index).count = 0;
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
            std::size_t key = doc_.nodes.size();
            doc_.nodes.emplace_back();
            node(key).begin = static_cast<std::uint32_t>(pos_);
            // string() is called directly, not through value(), so a broken key has to be removed
            // here; it has not been counted yet.
            if (!string(key)) {
                doc_.nodes.resize(key);
                return false;
            }
            skip_ws();
            node(key).end = static_cast<std::uint32_t>(pos_);
            // The key counts as soon as it is read, before the colon is checked, so it remains
            // visible if the text breaks off right after it.
            ++node(index).count;
            if (at_end()) return fail_peek("EOF while parsing an object");
            if (peek() != ':') return fail_peek("expected `:`");
            ++pos_;
            std::size_t before = doc_.nodes.size();
            bool ok = value(depth + 1);
            if (doc_.nodes.size() > before) ++node(index).count;
            if (!ok) return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool started_ = false;
    JsonSyntaxError error_{"", 0};
    JsonDoc doc_;
};

}  // namespace

JsonDoc read_json(std::string_view text) {
    // Nodes store offsets and lengths in 32 bits, so the limit has to stay below 4 GiB. The
    // refused document has no nodes, and its root() is null.
    if (text.size() > kJsonTextLimit) {
        JsonDoc doc;
        doc.error = JsonSyntaxError{"text larger than " + std::string(kJsonTextLimitText), 0};
        return doc;
    }
    return Parser(text).run();
}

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

// `node` must be the element inside doc.nodes, not a copy, because children are found at the
// addresses right after it. Recursion is as deep as the tree, which the parser limits. A container
// that broke off is converted with the children it has.
Json json_from_node(const JsonDoc& doc, const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::null: return Json(nullptr);
        case JsonNode::Kind::boolean: return Json(node.boolean);
        case JsonNode::Kind::pos_int: return Json(node.pos_int);
        case JsonNode::Kind::neg_int: return Json(node.neg_int);
        case JsonNode::Kind::floating: return Json(node.floating);
        case JsonNode::Kind::string: return Json(std::string(doc.string(node)));
        case JsonNode::Kind::array: {
            Json out = Json::array();
            for (const JsonNode* item : JsonChildren(node)) out.push_back(json_from_node(doc, *item));
            return out;
        }
        case JsonNode::Kind::object: {
            Json out = Json::object();
            // Assigning through the key makes a later duplicate overwrite the earlier one. A key
            // whose value was never read is left out altogether.
            for (JsonMember member : JsonMembers(node))
                if (member.value) out[std::string(doc.string(*member.key))] = json_from_node(doc, *member.value);
            return out;
        }
    }
    // Reached only if `kind` holds none of the enumerators, since each case above returns.
    return Json(nullptr);
}

}  // namespace tarrow
