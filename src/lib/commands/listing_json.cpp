#include "lib/commands/listing_json.hpp"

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

}  // namespace tarrow
