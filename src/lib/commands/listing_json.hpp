#pragma once
// A Listing as the page reads it: keys path, parent, entries; each entry name, path,
// kind, size, modified.
#include <string>

#include "remote/remote.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

Json listing_json(const Listing& listing);

// The same text as json_text(listing_json(listing)), written straight from the listing:
// a folder of 100,000 entries would otherwise build a value tree several times the
// size of its text first.
std::string listing_json_text(const Listing& listing);

// A listing command's reply: the text above, with the entries freed before the reply
// goes out rather than after.
Json listing_reply(Listing listing);

}  // namespace tarrow
