#pragma once
// The SSH connect's first step: the TCP socket, with the connect's own error text.
#include <chrono>
#include <cstdint>
#include <string>

#include "remote/resolve_addr.hpp"
#include "remote/result.hpp"
#include "remote/wait_limits.hpp"
#include "ssh_handles.hpp"

namespace tarrow {

// A blocking TCP socket connected to `addr`, or
// "Could not connect to {host}:{port}: {system error}" ("connection timed out"
// when nothing answers within `limit`), or "Cancelled" once `interrupt` is raised.
Result<Socket> connect_ssh_socket(const SocketAddr& addr, const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds limit, Interrupt* interrupt = nullptr);

}  // namespace tarrow
