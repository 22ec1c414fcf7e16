#pragma once
// A strict JSON reader for decoding arguments and sites.json. It keeps what the
// decoding texts need and a general-purpose DOM drops: every member of an object in
// source order (a key given twice stays twice), each value's byte range, and, on a
// syntax error, the part read before it together with the reader's message and
// position, so that a type error earlier in the text is still the one reported.
//
// Memory follows the text, not a multiple of it: every value is one 24-byte node in a
// single array (a container is followed by its whole subtree), and decoded strings go
// to one shared text pool, never longer than the text itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "remote/read_limit.hpp"

namespace tarrow {

// The largest text the reader takes: argument objects and sites.json alike.
inline constexpr std::size_t kJsonTextLimit = kReadLimit;
inline constexpr std::string_view kJsonTextLimitText = kReadLimitText;

struct JsonNode {
    enum class Kind : std::uint8_t { null, boolean, pos_int, neg_int, floating, string, array, object };
    Kind kind = Kind::null;
    bool complete = true;    // false: the text broke off inside (see JsonDoc::error)
    bool boolean = false;
    std::uint32_t begin = 0;  // offset of the first byte
    std::uint32_t end = 0;    // offset after the last byte; for an object's key, after the blanks that follow it
    std::uint32_t span = 1;   // nodes in this value's subtree, itself included
    union {
        std::uint64_t pos_int = 0;
        std::int64_t neg_int;
        double floating;
        struct {
            std::uint32_t offset;
            std::uint32_t length;
        } text;               // string: its decoded bytes in the document's pool
        std::uint32_t count;  // array: items; object: keys and values (a key may lack its value at a break)
    };
};

// The direct children of an array or object, in order.
class JsonChildren {
public:
    class iterator {
    public:
        iterator(const JsonNode* at, std::uint32_t left) : at_(at), left_(left) {}
        const JsonNode* operator*() const { return at_; }
        iterator& operator++() {
            at_ += at_->span;
            --left_;
            return *this;
        }
        bool operator==(const iterator& other) const { return left_ == other.left_; }

    private:
        const JsonNode* at_;
        std::uint32_t left_;
    };
    explicit JsonChildren(const JsonNode& node)
        : first_(&node + 1),
          count_(node.kind == JsonNode::Kind::array || node.kind == JsonNode::Kind::object ? node.count : 0) {}
    iterator begin() const { return {first_, count_}; }
    iterator end() const { return {nullptr, 0}; }
    std::uint32_t size() const { return count_; }

private:
    const JsonNode* first_;
    std::uint32_t count_;
};

// One member of an object: its key node and its value (null when the text broke off
// before the value).
struct JsonMember {
    const JsonNode* key;
    const JsonNode* value;
};

// The members of an object, in source order.
class JsonMembers {
public:
    class iterator {
    public:
        iterator(const JsonNode* at, std::uint32_t left) : at_(at), left_(left) {}
        JsonMember operator*() const { return {at_, left_ > 1 ? at_ + 1 : nullptr}; }
        iterator& operator++() {
            at_ += 1;  // the key
            --left_;
            if (left_ > 0) {
                at_ += at_->span;  // its value
                --left_;
            }
            return *this;
        }
        bool operator==(const iterator& other) const { return left_ == other.left_; }

    private:
        const JsonNode* at_;
        std::uint32_t left_;
    };
    explicit JsonMembers(const JsonNode& node)
        : first_(&node + 1), count_(node.kind == JsonNode::Kind::object ? node.count : 0) {}
    iterator begin() const { return {first_, count_}; }
    iterator end() const { return {nullptr, 0}; }
    std::size_t size() const { return (count_ + 1) / 2; }
    JsonMember front() const { return *begin(); }

private:
    const JsonNode* first_;
    std::uint32_t count_;
};

struct JsonSyntaxError {
    std::string message;  // such as "expected value", "EOF while parsing a list"
    std::size_t offset;   // where the reader stopped, for the line/column suffix
};

struct JsonDoc {
    std::vector<JsonNode> nodes;           // the root first, then each subtree in order
    std::string pool;                      // decoded strings and keys
    std::optional<JsonSyntaxError> error;  // the first syntax error, if any

    // Null when the text broke off before any value.
    const JsonNode* root() const { return nodes.empty() ? nullptr : &nodes.front(); }
    std::string_view string(const JsonNode& node) const { return {pool.data() + node.text.offset, node.text.length}; }
};

// Reads one JSON value with optional blanks around it. A text beyond kJsonTextLimit is
// not read at all: the callers refuse it first with their own words.
JsonDoc read_json(std::string_view text);

// " at line L column C" for a byte offset: line counted from 1, column the number
// of bytes before the offset on its line.
std::string json_position_suffix(std::string_view text, std::size_t offset);

// The value as an nlohmann JSON (a repeated key keeps its last value).
Json json_from_node(const JsonDoc& doc, const JsonNode& node);

}  // namespace tarrow
