/*
 * Reads a file whole under a size limit, and replaces one by way of a temporary. For a
 * replacement, write_temp fills, flushes and closes the temporary, rename puts it in place, and
 * sync_folder then flushes the folder entry. Until the rename the old file is untouched, so a
 * failure in any earlier step only has the temporary to clean up.
 */
#include "durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "os_error.hpp"
#include "sync_file.hpp"
#include "unique_fd.hpp"

namespace tarrow {

Result<WholeFile> read_whole_file(const std::filesystem::path& path, std::size_t limit, std::string_view too_large) {
    WholeFile out;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        // Only an absent file counts as missing, which is a success with empty text; a file that
        // exists but cannot be opened is an error.
        if (errno != ENOENT) return fail(os_error_text(errno));
        out.missing = true;
        return out;
    }
    struct stat st{};
    if (::fstat(file.get(), &st) == 0) {
        out.mode = st.st_mode & 07777;
        // Refused before reading: a damaged or foreign file of any size must not take
        // the application down.
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return fail(std::string(too_large));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return out;
        out.text.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading, because a pipe or device has no telling size and a regular
        // file may grow after the fstat.
        if (out.text.size() > limit) return fail(std::string(too_large));
    }
}

namespace {

// The temporary lies in the same folder because rename cannot cross file systems.
std::filesystem::path temp_beside(const std::filesystem::path& path) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Twelve hex digits, for the 48 bits kept by the mask, and the closing NUL.
    char random[13];
    std::snprintf(random, sizeof random, "%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    std::filesystem::path temp = path;
    temp += ".tmp-";
    temp += random;
    return temp;
}

// `created` tells whether the temporary is ours to remove.
Status write_temp(const std::filesystem::path& temp, std::string_view text, std::optional<unsigned> mode,
                  bool& created) {
    // O_EXCL makes the open fail on a name that is already there, and `created` then stays false,
    // so the caller does not unlink another writer's file.
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file) return fail(os_error_text(errno));
    created = true;
    // fchmod is not subject to the umask, unlike the mode given to open.
    if (mode && ::fchmod(file.get(), *mode) < 0) return fail(os_error_text(errno));
    if (int err = write_all(file.get(), text)) return fail(os_error_text(err));
    // On disk before the rename, so a crash leaves the old file or the new one.
    if (int err = sync_file(file.get())) return fail(os_error_text(err));
    // Closed by hand because close can report a late write error; release() keeps the destructor
    // from closing the descriptor again.
    if (::close(file.release()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

void sync_folder(const std::filesystem::path& dir) {
    // A bare file name has an empty parent path, which means the current folder.
    UniqueFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) (void)sync_file(folder.get());
}

Status replace_file_durably(const std::filesystem::path& path, std::string_view text, std::optional<unsigned> mode) {
    std::filesystem::path temp = temp_beside(path);
    bool created = false;
    Status written = write_temp(temp, text, mode, created);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
    if (!written) {
        if (created) ::unlink(temp.c_str());
        return written;
    }
    // And the rename itself made durable.
    sync_folder(path.parent_path());
    return {};
}

}  // namespace tarrow
