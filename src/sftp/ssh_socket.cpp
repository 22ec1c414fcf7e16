/*
 * Opens the TCP connection through connect_tcp and puts the host and port in front of its error
 * text.
 */
#include "ssh_socket.hpp"

#include "remote/remote.hpp"
#include "remote/tcp_connect.hpp"

namespace tarrow {

Result<Socket> connect_ssh_socket(const SocketAddr& addr, const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds limit, Interrupt* interrupt) {
    auto sock = connect_tcp(addr, limit, interrupt);
    // A cancel passes through without the prefix, so that the text still compares equal to
    // kCancelled.
    if (!sock && sock.error() == kCancelled) return fail(std::move(sock).error());
    if (!sock) return fail("Could not connect to " + host + ":" + std::to_string(port) + ": " + sock.error());
    return std::move(*sock);
}

}  // namespace tarrow
