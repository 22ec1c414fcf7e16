#pragma once
// The record beside sites.json of the sites whose saved passwords a save has let go and
// whose keychain items are still to be removed. A save writes it before it replaces the
// list and takes each id out once its items are gone, so a save cut short (a crash, a
// keychain that failed) is finished by the next one; and only ids this data folder's own
// lists held ever get there, so no other copy's passwords are touched.
#include <filesystem>
#include <string>
#include <vector>

#include "remote/result.hpp"

namespace tarrow {

// "password-removals.json" in the folder of `sites_file`.
std::filesystem::path password_record_path(const std::filesystem::path& sites_file);

// The ids in the record; none when there is no record. A record that cannot be read
// fails (the caller decides; a save goes on without it).
Result<std::vector<std::string>> read_password_record(const std::filesystem::path& path);

// Replaces the record durably with `ids` (a JSON array of texts); no ids removes it.
Status write_password_record(const std::filesystem::path& path, const std::vector<std::string>& ids);

}  // namespace tarrow
