/*
 * Gives a file that is about to be replaced a second name beside it, so its bytes outlive the
 * replacement. keep_place works that name out afresh from the file's modification time and
 * identity, with no stored state. So unreadable_keep_path can announce the place beforehand, and
 * keep_unreadable_file arrives at the same one as long as the folder and file have not changed.
 */
#include "lib/sites/unreadable_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "remote/durable_file.hpp"
#include "remote/os_error.hpp"
#include "remote/sync_file.hpp"
#include "remote/unique_fd.hpp"

namespace tarrow {

namespace {

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name and, when that name is already this very file, true.
std::optional<std::pair<std::filesystem::path, bool>> keep_place(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    // Linking leaves the modification time alone, so a repeated call builds the same base name.
    std::time_t when = st.st_mtim.tv_sec;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path.filename().string() + ".unreadable-" + stamp;
    // Tries base, then base-2, base-3. A name held by another file is passed over; one that is
    // already this file is reused, so repeated calls add no further links.
    for (int n = 1;; ++n) {
        std::filesystem::path kept = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        struct stat there{};
        if (::lstat(kept.c_str(), &there) != 0) return std::pair(kept, false);
        if (same_file(there, st)) return std::pair(kept, true);
    }
}

}  // namespace

std::optional<std::filesystem::path> unreadable_keep_path(const std::filesystem::path& path) {
    auto place = keep_place(path);
    if (!place) return std::nullopt;
    return place->first;
}

Status keep_unreadable_file(const std::filesystem::path& path) {
    auto place = keep_place(path);
    if (!place) return {};
    const auto& [kept, already] = *place;
    auto failed = [&](int err) { return fail(path.string() + " could not be kept as " + kept.string() + ": " + os_error_text(err)); };
    // link never replaces an existing name: one taken since the lookup gives EEXIST, which is
    // returned as a failure.
    if (!already && ::link(path.c_str(), kept.c_str()) != 0) {
        // A file system without links: a copy, with the file's permissions.
        int err = errno;
        if (err != EPERM && err != EXDEV && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK) return failed(err);
        auto file = read_whole_file(path);
        if (!file) return fail(path.string() + " could not be kept as " + kept.string() + ": " + file.error());
        auto copied = replace_file_durably(kept, file->text, file->mode);
        if (!copied) return fail(path.string() + " could not be kept as " + kept.string() + ": " + copied.error());
        return {};
    }
    // Its bytes and its new name on disk before the list replaces it.
    UniqueFd file(::open(kept.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file) {
        if (int err = sync_file(file.get())) return failed(err);
    }
    sync_folder(kept.parent_path());
    return {};
}

}  // namespace tarrow
