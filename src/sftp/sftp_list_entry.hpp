#pragma once
// One entry of an SFTP folder read turned into a ListEntry. No I/O, so the
// conversion and the names it drops are tested on their own.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <optional>
#include <string>
#include <string_view>

#include "remote/remote.hpp"

namespace tarrow {

// The entry that `raw_name` with `attrs` makes in the folder `folder` (the bytes the
// server resolved), or none when
// the name is not a plain last component (".", "..", empty, or holding "/" or NUL):
// such a name from the server would point outside the folder once joined to a path.
std::optional<ListEntry> sftp_list_entry(const std::string& folder, std::string_view raw_name,
                                         const LIBSSH2_SFTP_ATTRIBUTES& attrs);

}  // namespace tarrow
