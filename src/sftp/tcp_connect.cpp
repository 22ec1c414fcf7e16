/*
 * Connects a TCP socket within a time limit and hands it back in blocking mode. The socket is made
 * non-blocking for the connect, poll waits for the outcome, and the old flags return once it is
 * connected. Errors travel as errno values up to tcp_connect, which turns them into text.
 */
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

// 0 once connected, otherwise an errno value (ETIMEDOUT for our own limit).
int connect_within(int fd, const SocketAddr& addr, std::chrono::milliseconds limit) {
    // The saved flags are put back only on success; after a failure the caller's Socket closes the
    // descriptor anyway.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    if (::connect(fd, addr.get(), addr.length) == 0) return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
    if (errno != EINPROGRESS) return errno;

    // One deadline covers the whole wait: with a limit of 5000 ms and a signal after 2000 ms, the
    // next poll gets about 3000 ms, not 5000 again.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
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
    // Writable means only that the attempt is over; SO_ERROR tells how it went, 0 for connected or
    // for instance ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    if (err != 0) return err;
    return fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

}  // namespace

Result<Socket> tcp_connect(const SocketAddr& addr, const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds limit) {
    auto failed = [&](const std::string& why) {
        return fail("Could not connect to " + host + ":" + std::to_string(port) + ": " + why);
    };
    Socket sock(::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return failed(os_error_text(errno));
    int err = connect_within(sock.get(), addr, limit);
    // A time-out reported by the kernel gets the same words as our own limit.
    if (err == ETIMEDOUT) return failed("connection timed out");
    if (err != 0) return failed(os_error_text(err));
    // SFTP is request and answer: small requests must leave at once rather than
    // wait for the peer's acknowledgement of earlier data.
    int one = 1;
    ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sock;
}

}  // namespace tarrow
