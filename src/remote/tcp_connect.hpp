#pragma once
// Connecting a TCP socket with a time limit, for every protocol.
#include <chrono>

#include "remote/resolve_addr.hpp"
#include "remote/result.hpp"
#include "remote/unique_fd.hpp"
#include "remote/wait_limits.hpp"

namespace tarrow {

// A blocking TCP socket connected to `addr` with TCP_NODELAY set (both protocols send
// short requests that must leave at once). Errors are the system's text, or "connection
// timed out" when nothing answers within `limit`; a zero limit waits as long as the
// system does. The wait looks at `interrupt` every slice and fails with "Cancelled" once
// it is raised.
Result<UniqueFd> connect_tcp(const SocketAddr& addr, std::chrono::milliseconds limit,
                             Interrupt* interrupt = nullptr);

}  // namespace tarrow
