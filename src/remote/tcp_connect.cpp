#include "tcp_connect.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "remote/os_error.hpp"

namespace tarrow {

namespace {

using Clock = std::chrono::steady_clock;

// 0 once connected, otherwise an errno value (ETIMEDOUT for our own limit).
int connect_within(int fd, const SocketAddr& addr, std::chrono::milliseconds limit) {
    if (limit.count() <= 0) {
        while (::connect(fd, addr.get(), addr.length) != 0)
            if (errno != EINTR) return errno;
        return 0;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    if (::connect(fd, addr.get(), addr.length) == 0) return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
    if (errno != EINPROGRESS) return errno;

    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd pfd{fd, POLLOUT, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (rc == 0) return ETIMEDOUT;
        break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    if (err != 0) return err;
    return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

}  // namespace

Result<UniqueFd> connect_tcp(const SocketAddr& addr, std::chrono::milliseconds limit) {
    UniqueFd fd(::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(os_error_text(errno));
    int err = connect_within(fd.get(), addr, limit);
    // Only our own limit gives the fixed text; a system ETIMEDOUT keeps the system's.
    if (err == ETIMEDOUT && limit.count() > 0) return fail("connection timed out");
    if (err != 0) return fail(os_error_text(err));
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace tarrow
