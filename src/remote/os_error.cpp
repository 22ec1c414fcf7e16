#include "os_error.hpp"

#include <cstring>

#include "capped_text.hpp"

namespace tarrow {

std::string os_error_text(int err) {
    char buf[256] = {};
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string path_error(std::string_view path, int err) { return capped(path) + ": " + os_error_text(err); }

}  // namespace tarrow
