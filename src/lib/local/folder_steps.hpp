#pragma once
// Steps of the walks over a local tree that hold a few folders open whatever its depth:
// a walk keeps the folder it is in open, reads each folder's names at once, and goes back
// up through "..", checked to be the folder it came from.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "remote/result.hpp"
#include "remote/unique_fd.hpp"

namespace tarrow {

// Every name in the open folder `fd` but "." and ".."; `fd` stays open. The system's
// error text on failure.
Result<std::vector<std::string>> folder_names(int fd);

// Opens the folder above the open folder `fd` when it is the folder `above` (its device
// and inode); an error text when it cannot be opened or another folder is there now.
Result<UniqueFd> open_folder_above(int fd, const struct stat& above);

}  // namespace tarrow
