#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "result.hpp"
#include "wait_limits.hpp"

namespace tarrow {

// One IPv4 or IPv6 socket address with its port.
struct SocketAddr {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
    std::uint16_t port() const;
    void set_port(std::uint16_t port);
    // Address without the port ("127.0.0.1", "::1").
    std::string ip_text() const;
};

// Address literals are taken as they are; anything else goes to getaddrinfo and
// the first IPv4/IPv6 answer wins. A name lookup can take the resolver's own time-outs
// (many seconds with a DNS server that does not answer): with `interrupt` it runs on a
// thread of its own and the wait for it ends with "Cancelled" once a flag is raised,
// the lookup finishing on its own later.
Result<SocketAddr> resolve_addr(const std::string& host, std::uint16_t port, Interrupt* interrupt = nullptr);

}  // namespace tarrow
