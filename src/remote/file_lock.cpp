/*
 * Takes exclusive flock locks, waiting or not. Each call opens the file anew, and the descriptor
 * moves into the FileLock, which holds the lock for as long as it keeps that descriptor open.
 */
#include "file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "os_error.hpp"

namespace tarrow {

namespace {

Result<UniqueFd> open_lock(const std::filesystem::path& path) {
    // O_CLOEXEC matters for the lock itself: a program started from here would otherwise inherit
    // the descriptor and keep the lock held.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(path.string() + ": " + os_error_text(errno));
    return fd;
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& path) {
    UniqueFd fd = TRY(open_lock(path));
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(path.string() + ": " + os_error_text(errno));
    return FileLock(std::move(fd));
}

Result<FileLock> try_lock_file(const std::filesystem::path& path, bool* held_elsewhere) {
    *held_elsewhere = false;
    UniqueFd fd = TRY(open_lock(path));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            *held_elsewhere = true;
            // A success, not an error, so the caller has to test the lock as well as the result.
            return FileLock();
        }
        if (errno != EINTR) return fail(path.string() + ": " + os_error_text(errno));
    }
    return FileLock(std::move(fd));
}

}  // namespace tarrow
