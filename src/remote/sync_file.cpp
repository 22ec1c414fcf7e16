/*
 * Flushes a descriptor with fsync, counting the errors of file systems that cannot flush as
 * success.
 */
#include "sync_file.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarrow {

bool sync_error_means_nothing_to_flush(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP; }

int sync_file(int fd) {
    if (::fsync(fd) == 0) return 0;
    int err = errno;
    return sync_error_means_nothing_to_flush(err) ? 0 : err;
}

}  // namespace tarrow
