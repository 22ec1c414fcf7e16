#pragma once
// Names are bytes on the disk and on every server; the page reads UTF-8 text. A name
// that is not UTF-8 is shown repaired (U+FFFD), but the repaired text may be another
// entry's real name, so the entry's path is not the repaired one: it is marked. Each
// byte outside UTF-8 becomes a NUL and two hex digits. No file has a NUL in its path,
// so a marked path never reaches a file through any command, and marking keeps every
// byte, so two entries of one folder never share a path. Walks go back to the bytes.
#include <string>
#include <string_view>

#include "remote.hpp"

namespace tarrow {

// `bytes` as they are when they are UTF-8, else marked as above.
std::string marked_path(std::string_view bytes);

// The bytes a marked path stands for; a text without marks comes back unchanged.
std::string system_path(std::string_view text);

// Sets `entry`'s name, path and name_repaired from the bytes the system gave: the
// listed folder's path and the entry's own name.
void name_entry(ListEntry& entry, std::string_view folder, std::string_view name);

// The entry's path and name as the system gave them, for walks that act on them.
std::string entry_system_path(const ListEntry& entry);
std::string entry_system_name(const ListEntry& entry);

}  // namespace tarrow
