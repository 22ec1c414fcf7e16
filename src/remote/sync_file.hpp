#pragma once
// Flushing a file to stable storage before it replaces another.
namespace tarrow {

// Some file systems (FUSE mounts, some network shares) do not flush at all and answer
// fsync with EINVAL or ENOTSUP; for them there is nothing to wait for, and refusing
// would make every save fail for good.
bool sync_error_means_nothing_to_flush(int err);

// fsync(fd): 0 when flushed or when there is nothing to flush, else the errno.
int sync_file(int fd);

}  // namespace tarrow
