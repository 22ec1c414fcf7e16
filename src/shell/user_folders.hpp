#pragma once
// The per-user folder locator: home from $HOME (else the password database) and the
// application-data folder under $XDG_DATA_HOME (else ~/.local/share).
#include <filesystem>
#include <string_view>

#include "remote/result.hpp"

namespace tarrow {

Result<std::filesystem::path> locate_home_dir();
Result<std::filesystem::path> locate_app_data_dir(std::string_view identifier);

}  // namespace tarrow
