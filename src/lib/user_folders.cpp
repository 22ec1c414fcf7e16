/*
 * Finds the home folder, HOME before the user database, and the application's data folder, which
 * falls back to the home folder when XDG_DATA_HOME gives no absolute path.
 */
#include "user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app_identity.hpp"

namespace tarrow {

Result<std::filesystem::path> user_home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // A user without an entry also returns 0, with `found` left null, so both are checked.
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return fail(kUnknownPath);
}

Result<std::filesystem::path> user_app_data_dir() {
    std::filesystem::path data;
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else {
        data = TRY(user_home_dir()) / ".local" / "share";
    }
    return data / kAppIdentifier;
}

}  // namespace tarrow
