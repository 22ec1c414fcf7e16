#pragma once
// TCP sockets owned by one object each, and the blocking steps on them the client needs.
#include <chrono>
#include <utility>

#include "remote/resolve_addr.hpp"
#include "remote/result.hpp"
#include "remote/tcp_connect.hpp"
#include "remote/unique_fd.hpp"
#include "remote/wait_limits.hpp"

namespace tarrow::ftp {

using tarrow::UniqueFd;

Result<SocketAddr> local_address(int fd);
Result<SocketAddr> peer_address(int fd);

// A listener on `local`'s address with a port the system picks.
Result<UniqueFd> listen_on(const SocketAddr& local);

// Waits up to `timeout` for a connection from `peer`'s address; connections from
// anywhere else are closed and the wait goes on. "Cancelled" once `interrupt` is raised.
Result<UniqueFd> accept_from(int listener, const SocketAddr& peer, std::chrono::milliseconds timeout,
                             Interrupt* interrupt = nullptr);

bool same_host(const SocketAddr& a, const SocketAddr& b);

}  // namespace tarrow::ftp
