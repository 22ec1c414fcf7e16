/*
 * Gives a folder listing in two forms, as compact text appended piece by piece to one string and
 * as a JSON value tree. Both walk the entries in their given order and write null for a missing
 * parent or modification time, so the keys are present either way. The two are written separately:
 * a field added to one has to be added to the other.
 */
#include "listing_json.hpp"

#include <charconv>

namespace tarrow {

namespace {

void put_string(std::string& out, const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

template <class N>
void put_number(std::string& out, N n) {
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars has room for it and
    // its error code is not consulted.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

}  // namespace

std::string serialize_listing(const Listing& listing) {
    std::string out;
    // An estimate that saves most regrowth on large folders; longer names only make the string
    // grow again.
    out.reserve(64 + listing.entries.size() * 96);
    out += "{\"path\":";
    put_string(out, listing.path);
    out += ",\"parent\":";
    if (listing.parent) {
        put_string(out, *listing.parent);
    } else {
        out += "null";
    }
    out += ",\"entries\":[";
    bool first = true;
    for (const auto& entry : listing.entries) {
        // The comma goes before each entry except the first, so an empty folder gives `[]` and no
        // comma trails.
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        put_string(out, entry.name);
        out += ",\"path\":";
        put_string(out, entry.path);
        out += ",\"kind\":\"";
        out += entry_kind_text(entry.kind);
        out += "\",\"size\":";
        put_number(out, entry.size);
        out += ",\"modified\":";
        if (entry.modified) {
            put_number(out, *entry.modified);
        } else {
            out += "null";
        }
        out += '}';
    }
    out += "]}";
    return out;
}

Json listing_json(const Listing& listing) {
    Json entries = Json::array();
    // Reserving needs the array inside the JSON value, which get_ref exposes without a copy.
    entries.get_ref<Json::array_t&>().reserve(listing.entries.size());
    for (const auto& entry : listing.entries) {
        Json item = Json::object();
        item["name"] = entry.name;
        item["path"] = entry.path;
        item["kind"] = entry_kind_text(entry.kind);
        item["size"] = entry.size;
        // Both branches are wrapped in Json because the conditional operator needs one common
        // type.
        item["modified"] = entry.modified ? Json(*entry.modified) : Json(nullptr);
        entries.push_back(std::move(item));
    }
    Json out = Json::object();
    out["path"] = listing.path;
    out["parent"] = listing.parent ? Json(*listing.parent) : Json(nullptr);
    out["entries"] = std::move(entries);
    return out;
}

}  // namespace tarrow
