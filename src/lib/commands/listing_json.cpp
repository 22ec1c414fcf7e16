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
        entries.push_back(std::move(item));
    }
    Json out = Json::object();
    out["path"] = listing.path;
    out["parent"] = listing.parent ? Json(*listing.parent) : Json(nullptr);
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

}  // namespace

std::string listing_json_text(const Listing& listing) {
    std::size_t guess = 64 + listing.path.size() * 2;
    for (const auto& entry : listing.entries) guess += 72 + entry.name.size() + entry.path.size();
    std::string out;
    out.reserve(guess);
    out += "{\"path\":";
    put_string(out, listing.path);
    out += ",\"parent\":";
    if (listing.parent)
        put_string(out, *listing.parent);
    else
        out += "null";
    out += ",\"entries\":[";
    bool first = true;
    for (const auto& entry : listing.entries) {
        out += first ? "{\"name\":" : ",{\"name\":";
        first = false;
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
        out += '}';
    }
    out += "]}";
    return out;
}

Json listing_reply(Listing listing) {
    Json reply = json_from_text(listing_json_text(listing));
    listing = Listing{};
    return reply;
}

}  // namespace tarrow
