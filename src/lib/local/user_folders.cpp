#include "lib/local/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarrow {

namespace {
// Only absolute paths name a folder whatever the working folder is.
bool usable(const char* value) { return value != nullptr && value[0] == '/'; }
}  // namespace

Result<std::filesystem::path> user_home_dir() {
    if (const char* home = std::getenv("HOME"); usable(home)) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && usable(found->pw_dir))
        return std::filesystem::path(found->pw_dir);
    return fail(kUnknownPath);
}

Result<std::filesystem::path> user_app_data_dir(std::string_view identifier) {
    std::filesystem::path data;
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); usable(xdg)) {
        data = xdg;
    } else {
        data = TRY(user_home_dir()) / ".local" / "share";
    }
    return data / identifier;
}

}  // namespace tarrow
