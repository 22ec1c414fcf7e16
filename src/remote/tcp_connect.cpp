#include "tcp_connect.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "remote/os_error.hpp"
#include "remote/remote.hpp"

namespace tarrow {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a non-blocking connect in progress: 0 once connected, otherwise an errno
// value (ETIMEDOUT for our own limit, ECANCELED for the interrupt).
int await_connect(int fd, std::chrono::milliseconds limit, Interrupt* interrupt) {
    const bool bounded = limit.count() > 0;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (interrupt && interrupt->raised()) return ECANCELED;
        auto wait = kWaitSlice;
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return ETIMEDOUT;
            wait = std::min(wait, left);
        }
        pollfd pfd{fd, POLLOUT, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(wait.count()));
        if (rc < 0 && errno != EINTR) return errno;
        if (rc > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

// 0 once connected, otherwise an errno value as await_connect's. The socket is blocking
// again afterwards.
int connect_within(int fd, const SocketAddr& addr, std::chrono::milliseconds limit, Interrupt* interrupt) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int err = 0;
    // A non-blocking connect goes on in the background after EINTR as after EINPROGRESS.
    if (::connect(fd, addr.get(), addr.length) != 0)
        err = errno == EINPROGRESS || errno == EINTR ? await_connect(fd, limit, interrupt) : errno;
    if (err != 0) return err;
    return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

}  // namespace

Result<UniqueFd> connect_tcp(const SocketAddr& addr, std::chrono::milliseconds limit, Interrupt* interrupt) {
    UniqueFd fd(::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(os_error_text(errno));
    int err = connect_within(fd.get(), addr, limit, interrupt);
    if (err == ECANCELED && interrupt) return fail(std::string(kCancelled));
    // Only our own limit gives the fixed text; a system ETIMEDOUT keeps the system's.
    if (err == ETIMEDOUT && limit.count() > 0) return fail("connection timed out");
    if (err != 0) return fail(os_error_text(err));
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace tarrow
