#include "ssh_banner.hpp"

#include <cstring>

#include "remote/text_trim.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

std::optional<std::string> banner_welcome(std::string_view raw) {
    if (raw.size() > kMaxBannerBytes || !is_valid_utf8(raw)) return std::nullopt;
    std::string text = trim_white_space(raw);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> user_auth_banner(LIBSSH2_SESSION* session) {
    char* banner = nullptr;
    if (libssh2_userauth_banner(session, &banner) != 0 || !banner) return std::nullopt;
    // libssh2 keeps the banner as a C string: text after a NUL byte in it is not seen.
    return banner_welcome(std::string_view(banner, std::strlen(banner)));
}

}  // namespace tarrow
