#pragma once
#include <libssh2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// A banner longer than this is not shown at all: a welcome is a few lines, and the
// log must not take whatever a server chooses to send.
inline constexpr std::size_t kMaxBannerBytes = 64 * 1024;

// The welcome text made of a banner as the server sent it: trimmed of white space;
// absent when it is not valid UTF-8, is longer than kMaxBannerBytes, or nothing is left.
std::optional<std::string> banner_welcome(std::string_view raw);

// The banner the server sent before the user-authentication reply (libssh2 records it
// during libssh2_userauth_list) as banner_welcome makes it; absent when none came.
std::optional<std::string> user_auth_banner(LIBSSH2_SESSION* session);

}  // namespace tarrow
