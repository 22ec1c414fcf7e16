/*
 * Joins a listing's head and its pieces of entry text into one JSON text, first draining whatever
 * rest has still to write.
 */
#include "lib/streamed_listing.hpp"

#include "lib/shell_port.hpp"

namespace tarrow {

std::size_t StreamedListing::held_bytes() const {
    std::size_t total = head.size();
    for (const std::string& piece : first) total += piece.size();
    return total + (rest ? rest->held_bytes() : 0);
}

std::string listing_text(std::string_view head, const std::vector<std::string>& pieces) {
    // Room for one comma per piece, so the text is allocated once: a 14-byte head with two 1-byte
    // pieces reserves 18 and uses 17.
    std::size_t size = head.size() + pieces.size();
    for (const std::string& piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    text.append(head.substr(0, head.size() - 2));  // up to the array's "]}"
    bool first = true;
    for (const std::string& piece : pieces) {
        // An empty piece would leave a stray comma.
        if (piece.empty()) continue;
        if (!first) text += ',';
        first = false;
        text += piece;
    }
    text += "]}";
    return text;
}

std::string whole_text(StreamedListing listing) {
    std::vector<std::string> pieces = std::move(listing.first);
    if (listing.rest) {
        // Each call fills a fresh piece of about 1 MiB; the one filled when next returns false
        // still counts.
        pieces.emplace_back();
        while (listing.rest->next(pieces.back(), std::size_t(1) << 20)) pieces.emplace_back();
    }
    return listing_text(listing.head, pieces);
}

std::string reply_text(ReplyValue value) {
    if (auto* listing = std::get_if<StreamedListing>(&value)) return whole_text(std::move(*listing));
    return json_text(std::get<Json>(value));
}

}  // namespace tarrow
