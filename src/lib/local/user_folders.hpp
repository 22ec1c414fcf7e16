#pragma once
// The per-user folder locator on this platform: home from $HOME (else the password
// database), the application-data folder $XDG_DATA_HOME (default ~/.local/share) plus
// the application identifier. Both fail with "unknown path".
#include <filesystem>
#include <string_view>

#include "lib/app_identity.hpp"
#include "remote/result.hpp"

namespace tarrow {

inline constexpr const char* kUnknownPath = "unknown path";

Result<std::filesystem::path> user_home_dir();
Result<std::filesystem::path> user_app_data_dir(std::string_view identifier = kAppIdentifier);

}  // namespace tarrow
