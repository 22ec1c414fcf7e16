#pragma once
// A Listing as the page reads it: keys path, parent, entries; each entry name, path,
// kind, size, modified.
#include <string>

#include "remote/remote.hpp"
#include "shell_port.hpp"

namespace tarrow {

// Compact JSON text, written directly (big folders must stay fast).
std::string serialize_listing(const Listing& listing);

// The same as a JSON value, for a command's reply.
Json listing_json(const Listing& listing);

}  // namespace tarrow
