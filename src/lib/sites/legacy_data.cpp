#include "lib/sites/legacy_data.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "remote/unique_fd.hpp"

namespace tarrow {

namespace {

bool copy_content(int from, int to) {
    // A clone where the file system can, a plain copy where it cannot.
    if (::ioctl(to, FICLONE, from) == 0) return true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (write_all(to, std::string_view(buffer, static_cast<size_t>(n))) != 0) return false;
    }
}

// Content, permission bits and times. The target is created exclusively, so nothing
// that appeared meanwhile is overwritten; a copy that fails half-way is removed, so
// the next start tries again instead of keeping a torn file.
bool copy_file_with_metadata(const std::filesystem::path& source, const std::filesystem::path& target) {
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return false;
    struct stat st {};
    if (::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    bool ok = copy_content(from.get(), to.get()) && ::fchmod(to.get(), st.st_mode & 07777) == 0 &&
              ::futimens(to.get(), times) == 0;
    if (!ok) ::unlink(target.c_str());
    return ok;
}

}  // namespace

void migrate_legacy_data(const std::filesystem::path& app_data_dir) {
    std::filesystem::path dir = app_data_dir.has_filename() ? app_data_dir : app_data_dir.parent_path();
    std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return;
    std::filesystem::path earlier = parent / kEarlierAppIdentifier;
    std::error_code ec;
    if (!std::filesystem::is_directory(earlier, ec)) return;

    std::filesystem::create_directories(dir, ec);  // a failure still lets the copies try

    for (const char* name : {"sites.json", "known_hosts"}) {
        std::filesystem::path source = earlier / name;
        std::filesystem::path target = dir / name;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::stat(target.c_str(), &st) == 0) continue;
        (void)copy_file_with_metadata(source, target);
    }
}

void migrate_legacy_data(const ShellPort& shell) {
    auto dir = shell.app_data_dir();
    if (!dir) return;
    migrate_legacy_data(*dir);
}

}  // namespace tarrow
