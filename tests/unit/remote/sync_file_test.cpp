// Flushing before a replace: a file system that cannot flush is not a failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "remote/sync_file.hpp"

namespace tarrow {
namespace {

TEST(SyncFile, OnlyTheNoFlushAnswersCountAsFlushed) {
    struct Case {
        int err;
        bool nothing_to_flush;
    };
    const Case cases[] = {
        {EINVAL, true}, {ENOTSUP, true}, {EOPNOTSUPP, true},
        {EIO, false},   {ENOSPC, false}, {EDQUOT, false}, {EBADF, false}, {EROFS, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sync_error_means_nothing_to_flush(c.err), c.nothing_to_flush) << c.err;
}

TEST(SyncFile, RealDescriptors) {
    // A pipe is a descriptor the kernel answers EINVAL for: nothing to flush.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(sync_file(pipe_fds[0]), 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    char path[] = "/tmp/tarrow-sync-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    EXPECT_EQ(sync_file(fd), 0);
    ::close(fd);
    ::unlink(path);

    // A descriptor that is not open is still an error.
    EXPECT_EQ(sync_file(fd), EBADF);
}

}  // namespace
}  // namespace tarrow
