#pragma once
// A Listing as the page reads it: keys path, parent, entries; each entry name, path,
// kind, size, modified.
#include <string>

#include "remote/remote.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

Json listing_json(const Listing& listing);

}  // namespace tarrow
