/*
 * Sets up a TCP listener on a system-chosen port and takes one connection on it from an expected
 * host. After listen_on, local_address on the new descriptor tells which port was picked, and
 * accept_from then waits on that listener, using same_host to judge who called. Descriptors sit in
 * a UniqueFd from the moment they exist, so an early error return leaks none.
 */
#include "net_socket.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ftp_error.hpp"
#include "remote/os_error.hpp"
#include "remote/remote.hpp"

namespace tarrow::ftp {

using Clock = std::chrono::steady_clock;

namespace {
// A deadline already past gives 0, which makes poll return at once; a negative number would make
// it wait without end.
int poll_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

Result<SocketAddr> local_address(int fd) {
    SocketAddr addr;
    addr.length = sizeof addr.storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr.storage), &addr.length) != 0)
        return fail(os_error_text(errno));
    return addr;
}

Result<SocketAddr> peer_address(int fd) {
    SocketAddr addr;
    addr.length = sizeof addr.storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr.storage), &addr.length) != 0)
        return fail(os_error_text(errno));
    return addr;
}

Result<UniqueFd> listen_on(const SocketAddr& local) {
    UniqueFd fd(::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(os_error_text(errno));
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    SocketAddr bind_addr = local;
    // Port 0 asks the system for a free port. The change is made on a copy, so the caller's
    // address keeps its own port.
    bind_addr.set_port(0);
    if (::bind(fd.get(), bind_addr.get(), bind_addr.length) != 0) return fail(os_error_text(errno));
    if (::listen(fd.get(), 1) != 0) return fail(os_error_text(errno));
    return fd;
}

// Ports are left out of the comparison, as the same host may connect from a different one.
// Addresses of different families never match, and families other than IPv4 and IPv6 are refused.
bool same_host(const SocketAddr& a, const SocketAddr& b) {
    if (a.family() != b.family()) return false;
    if (a.family() == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr.s_addr;
    if (a.family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b.storage)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

Result<UniqueFd> accept_from(int listener, const SocketAddr& peer, std::chrono::milliseconds timeout,
                             Interrupt* interrupt) {
    // One deadline covers the whole wait, so connections from other hosts do not extend it.
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (interrupt && interrupt->raised()) return fail(std::string(kCancelled));
        pollfd p{listener, POLLIN, 0};
        // Each poll lasts at most one slice, so that a raised interrupt is noticed before the full
        // timeout is over.
        int n = ::poll(&p, 1, std::min<int>(poll_ms(deadline), static_cast<int>(kWaitSlice.count())));
        if (n == 0) {
            if (Clock::now() < deadline) continue;
            return fail(std::string(kTimedOut));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        SocketAddr from;
        from.length = sizeof from.storage;
        UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&from.storage), &from.length,
                              SOCK_CLOEXEC));
        if (!fd) {
            // A caller that gave up before being accepted is no fault of the listener; the wait
            // goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return fail(os_error_text(errno));
        }
        // Only the server we talk to may deliver our data; anyone else is hung up on.
        if (same_host(from, peer)) return fd;
    }
}

}  // namespace tarrow::ftp
