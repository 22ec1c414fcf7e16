/*
 * Works out the user's home and the application's data folder from the environment, with
 * fallbacks. A variable counts only when it holds an absolute path. The paths are computed, not
 * created or checked for existence.
 */
#include "user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarrow {

namespace {
bool usable(const char* value) { return value != nullptr && value[0] == '/'; }
}  // namespace

Result<std::filesystem::path> locate_home_dir() {
    if (const char* home = std::getenv("HOME"); usable(home)) return std::filesystem::path(home);
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also returns 0, with `found` left null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && usable(found->pw_dir))
        return std::filesystem::path(found->pw_dir);
    return fail("unknown path");
}

Result<std::filesystem::path> locate_app_data_dir(std::string_view identifier) {
    if (const char* data = std::getenv("XDG_DATA_HOME"); usable(data))
        return std::filesystem::path(data) / identifier;
    auto home = locate_home_dir();
    if (!home) return fail("unknown path");
    return *home / ".local" / "share" / identifier;
}

}  // namespace tarrow
