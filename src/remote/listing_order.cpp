/*
 * Orders directory entries through precomputed keys: listing_order lower-cases the names and sorts
 * positions against those keys, and sort_entries then moves the entries into that order.
 * entry_order makes the same two tests on a single pair but builds its keys on every call, so a
 * change to one comparison must be made in the other too.
 */
#include "listing_order.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

namespace tarrow {

std::string lower_name(std::string_view name) {
    bool ascii = std::all_of(name.begin(), name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Below 0x80 only A to Z change in the root locale, so plain arithmetic gives ICU's result
    // without the conversions.
    if (ascii) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

namespace {
bool is_dir(const ListEntry& e) { return e.kind == EntryKind::dir; }

bool key_less(std::string_view a, std::string_view b) {
    // std::string_view compares through char_traits<char>, which compares as
    // unsigned char: the byte order the listing wants.
    return a < b;
}
}  // namespace

bool entry_order(const ListEntry& a, const ListEntry& b) {
    if (is_dir(a) != is_dir(b)) return is_dir(a);
    return key_less(lower_name(a.name), lower_name(b.name));
}

std::vector<std::size_t> listing_order(const std::vector<ListEntry>& entries) {
    // Lower-case each name once, not once per comparison.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const ListEntry& e : entries) keys.push_back(lower_name(e.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only positions move, so i and j stay valid indexes into both entries and keys. "A" and "a"
    // share the key "a" and keep their source order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        if (is_dir(entries[i]) != is_dir(entries[j])) return is_dir(entries[i]);
        return key_less(keys[i], keys[j]);
    });
    return order;
}

void sort_entries(std::vector<ListEntry>& entries) {
    std::vector<ListEntry> sorted;
    sorted.reserve(entries.size());
    // The order is complete before the first move, and each position occurs in it once, so no
    // entry is moved from twice.
    for (std::size_t i : listing_order(entries)) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace tarrow
