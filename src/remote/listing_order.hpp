#pragma once
// The common listing order: folders first, then names by full Unicode lower-casing,
// compared byte by byte; equal names keep their source order.
#include <string>
#include <string_view>
#include <vector>

#include "remote.hpp"

namespace tarrow {

// Full Unicode lower-case mapping, no locale (final sigma handled).
std::string lower_name(std::string_view name);

bool entry_order(const ListEntry& a, const ListEntry& b);

void sort_entries(std::vector<ListEntry>& entries);
// The positions of `entries` in the listing order, for lists kept alongside them.
std::vector<std::size_t> listing_order(const std::vector<ListEntry>& entries);

}  // namespace tarrow
