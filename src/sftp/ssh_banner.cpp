#include "ssh_banner.hpp"

#include <cstring>

#include "remote/utf8.hpp"
#include "remote/text_trim.hpp"

namespace tarrow {

bool banner_supported() {
#ifdef TARROW_HAVE_SSH_BANNER
    return true;
#else
    return false;
#endif
}

std::optional<std::string> user_auth_banner([[maybe_unused]] LIBSSH2_SESSION* session) {
#ifdef TARROW_HAVE_SSH_BANNER
    char* banner = nullptr;
    if (libssh2_userauth_banner(session, &banner) != 0 || !banner) return std::nullopt;
    std::string_view text(banner, std::strlen(banner));
    if (!is_valid_utf8(text)) return std::nullopt;
    return trim_white_space(text);
#else
    return std::nullopt;
#endif
}

}  // namespace tarrow
