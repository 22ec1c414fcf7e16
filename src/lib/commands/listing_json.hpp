#pragma once
// A Listing as the page reads it: keys path, parent, leftOut (only when lines were left
// out), entries; each entry name, path, kind, size, modified, and nameRepaired (true) on
// an entry whose name was not UTF-8.
#include <string>

#include "remote/remote.hpp"
#include "lib/local/local_files.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

Json listing_json(const Listing& listing);

// The same text as json_text(listing_json(listing)), written straight from the listing:
// a folder of 100,000 entries would otherwise build a value tree several times the
// size of its text first.
std::string listing_json_text(const Listing& listing);

// A listing command's reply: the text above, its first entries written here and the
// rest as it is sent (see StreamedListing).
StreamedListing listing_reply(Listing listing);
// A local folder's, whose entries not read yet are read as their text is written: call
// it where waiting on the disk is allowed.
StreamedListing listing_reply(LocalListing listing);

}  // namespace tarrow
