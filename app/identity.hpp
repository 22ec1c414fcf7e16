#pragma once
// Who the application is. The identifier also names the per-user data folder, so
// changing it moves the user's sites and known hosts.
#include <string_view>

#include "lib/app_identity.hpp"

namespace tarrow::identity {

inline constexpr std::string_view kProductName = "Tarrow FTP";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAppIdentifier = ::tarrow::kAppIdentifier;
inline constexpr std::string_view kPackageName = "tarrow-ftp";
inline constexpr std::string_view kDescription = "Cross-platform desktop FTP, FTPS and SFTP client";

}  // namespace tarrow::identity
