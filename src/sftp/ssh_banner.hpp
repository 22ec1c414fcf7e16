#pragma once
#include <libssh2.h>

#include <optional>
#include <string>

namespace tarrow {

// The server's user-authentication banner, trimmed; absent when there is none,
// it is not valid UTF-8, or this libssh2 cannot tell it (before 1.11).
std::optional<std::string> user_auth_banner(LIBSSH2_SESSION* session);

// Whether this build can ask libssh2 for the banner at all.
bool banner_supported();

}  // namespace tarrow
