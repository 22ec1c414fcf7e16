#pragma once
// The JSON value type that the reader hands out and the commands write their answers in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarrow {

// A reply too long to write before it is sent (a listing of 100,000 entries): an object
// whose last member is a long array, written a piece at a time by whoever reads it, so
// the page can take the first pieces while the rest is still being written. Read once,
// by one thread at a time.
class StreamedReply {
public:
    virtual ~StreamedReply() = default;
    // The object's text with its long array empty, closing it: `{...,"entries":[]}`.
    virtual std::string head() = 0;
    // Appends the next elements' texts, comma-separated, until about `bytes` were added;
    // false once the last element is written.
    virtual bool next(std::string& out, std::size_t bytes) = 0;
};

// The bytes of a binary value, with room for a streamed reply: the only binary values
// the commands make are streamed replies.
struct JsonBytes : std::vector<std::uint8_t> {
    using std::vector<std::uint8_t>::vector;
    std::shared_ptr<StreamedReply> stream;
};

// Ordered so that objects keep the key order the commands write them in.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                  double, std::allocator, nlohmann::adl_serializer, JsonBytes>;

inline constexpr std::uint8_t kStreamedReplySubtype = 0x53;

// A whole reply, never put inside another value.
inline Json json_streamed(std::shared_ptr<StreamedReply> stream) {
    JsonBytes bytes;
    bytes.stream = std::move(stream);
    return Json::binary(std::move(bytes), kStreamedReplySubtype);
}

// The streamed reply `value` holds, or null.
inline std::shared_ptr<StreamedReply> streamed_reply(const Json& value) {
    if (!value.is_binary() || !value.get_binary().has_subtype() ||
        value.get_binary().subtype() != kStreamedReplySubtype)
        return nullptr;
    return value.get_binary().stream;
}

// A streamed reply's whole text: its head with the pieces, in order, in its closing array.
inline std::string streamed_text(std::string_view head, const std::vector<std::string>& pieces) {
    std::size_t size = head.size() + pieces.size();
    for (const std::string& piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    text.append(head.substr(0, head.size() - 2));  // up to the array's "]}"
    bool first = true;
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        if (!first) text += ',';
        first = false;
        text += piece;
    }
    text += "]}";
    return text;
}

// Compact JSON text for the page. Invalid UTF-8 in a string becomes U+FFFD rather than
// an exception thrown inside a GTK callback. A streamed reply is written whole (and read).
inline std::string json_text(const Json& value) {
    if (auto stream = streamed_reply(value)) {
        std::string head = stream->head();
        std::vector<std::string> pieces(1);
        while (stream->next(pieces.back(), std::size_t(1) << 20)) pieces.emplace_back();
        return streamed_text(head, pieces);
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarrow
