#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "remote/resolve_addr.hpp"
#include "remote/result.hpp"
#include "ssh_handles.hpp"

namespace tarrow {

// A blocking TCP socket connected to `addr`, or
// "Could not connect to {host}:{port}: {system error}" ("connection timed out"
// when nothing answers within `limit`).
Result<Socket> tcp_connect(const SocketAddr& addr, const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds limit);

}  // namespace tarrow
