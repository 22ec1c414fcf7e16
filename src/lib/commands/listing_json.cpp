#include "lib/commands/listing_json.hpp"

#include <charconv>

#include "remote/utf8.hpp"

namespace tarrow {

Json listing_json(const Listing& listing) {
    Json entries = Json::array();
    entries.get_ref<Json::array_t&>().reserve(listing.entries.size());
    for (const auto& entry : listing.entries) {
        Json item = Json::object();
        item["name"] = entry.name;
        item["path"] = entry.path;
        item["kind"] = entry_kind_text(entry.kind);
        item["size"] = entry.size;
        item["modified"] = entry.modified ? Json(*entry.modified) : Json(nullptr);
        if (entry.name_repaired) item["nameRepaired"] = true;
        entries.push_back(std::move(item));
    }
    Json out = Json::object();
    out["path"] = listing.path;
    out["parent"] = listing.parent ? Json(*listing.parent) : Json(nullptr);
    if (listing.left_out > 0) out["leftOut"] = listing.left_out;
    out["entries"] = std::move(entries);
    return out;
}

namespace {

// A JSON string as json_text writes it: the two quotes, \" \\ \b \f \n \r \t, other
// control characters as \u00xx, everything else as it is.
void put_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) {
        // The rare broken name: the writer's own repair, byte for byte.
        out += json_text(Json(std::string(text)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    out.append(text, plain);
    out += '"';
}

template <class Int>
void put_number(std::string& out, Int value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void put_entry(std::string& out, const ListEntry& entry) {
    out += "{\"name\":";
    put_string(out, entry.name);
    out += ",\"path\":";
    put_string(out, entry.path);
    out += ",\"kind\":\"";
    out += entry_kind_text(entry.kind);
    out += "\",\"size\":";
    put_number(out, entry.size);
    out += ",\"modified\":";
    if (entry.modified)
        put_number(out, *entry.modified);
    else
        out += "null";
    // Only where it holds: most folders have no such name, and a big one stays small.
    if (entry.name_repaired) out += ",\"nameRepaired\":true";
    out += '}';
}

// Up to the entries' opening bracket.
void put_head(std::string& out, const Listing& listing) {
    out += "{\"path\":";
    put_string(out, listing.path);
    out += ",\"parent\":";
    if (listing.parent)
        put_string(out, *listing.parent);
    else
        out += "null";
    // Before the entries: a streamed reply's head ends with their opening bracket.
    if (listing.left_out > 0) {
        out += ",\"leftOut\":";
        put_number(out, listing.left_out);
    }
    out += ",\"entries\":[";
}

// A listing whose every entry was read.
class WholeListing {
public:
    explicit WholeListing(Listing listing) : listing_(std::move(listing)) {}
    const Listing& listing() const { return listing_; }
    std::size_t size() const { return listing_.entries.size(); }
    bool read(std::size_t) { return true; }
    std::size_t held_bytes() const {
        std::size_t total = listing_.entries.capacity() * sizeof(ListEntry);
        for (const ListEntry& entry : listing_.entries) total += entry.name.capacity() + entry.path.capacity();
        return total;
    }

private:
    Listing listing_;
};

// The entries after the first, written as they are asked for (a local folder's read
// then too), and freed with the rest: whoever writes it drops it once the reply has
// gone out, so that freeing 100,000 entries does not hold back the reply's end.
template <class Source>
class EntriesLeft final : public ListingRest {
public:
    EntriesLeft(Source source, std::size_t next) : source_(std::move(source)), next_(next) {}

    bool next(std::string& out, std::size_t bytes) override {
        const std::size_t start = out.size();
        bool first = true;
        for (; next_ < source_.size() && (first || out.size() - start < bytes); ++next_) {
            if (!source_.read(next_)) continue;  // gone since the folder was read
            if (!first) out += ',';
            first = false;
            put_entry(out, source_.listing().entries[next_]);
        }
        return next_ < source_.size();
    }

    std::size_t held_bytes() const override { return source_.held_bytes(); }

private:
    Source source_;
    std::size_t next_;
};

// The head and the first entries up to kWholeReplyBytes, written here; the rest, if
// any, for whoever sends the reply on.
template <class Source>
StreamedListing streamed(Source source) {
    StreamedListing out;
    put_head(out.head, source.listing());
    out.head += "]}";
    auto rest = std::make_unique<EntriesLeft<Source>>(std::move(source), 0);
    out.first.emplace_back();
    if (rest->next(out.first.back(), kWholeReplyBytes)) out.rest = std::move(rest);
    return out;
}

}  // namespace

std::string listing_json_text(const Listing& listing) {
    std::size_t guess = 64 + listing.path.size() * 2;
    for (const auto& entry : listing.entries) guess += 72 + entry.name.size() + entry.path.size();
    std::string out;
    out.reserve(guess);
    put_head(out, listing);
    bool first = true;
    for (const auto& entry : listing.entries) {
        if (!first) out += ',';
        first = false;
        put_entry(out, entry);
    }
    out += "]}";
    return out;
}

StreamedListing listing_reply(Listing listing) { return streamed(WholeListing(std::move(listing))); }

StreamedListing listing_reply(LocalListing listing) { return streamed(std::move(listing)); }

}  // namespace tarrow
