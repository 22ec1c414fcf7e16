/*
 * Opens the second connection that carries a listing or a file, while commands and replies stay on
 * the control connection. open_data_channel picks the passive or active path, then applies the
 * wait limits and, if the control connection uses TLS, sets up TLS on the new stream. Both paths
 * return only after the server's 150 or 125 reply, so a failure past that point must record that a
 * final reply is still due.
 */
#include "data_channel.hpp"

#include <netinet/in.h>

#include <charconv>

#include "ftp_error.hpp"
#include "remote/remote.hpp"

namespace tarrow::ftp {

Result<PasvAddress> parse_pasv_reply(std::string_view text) {
    std::size_t open = text.find('(');
    std::size_t close = open == std::string_view::npos ? open : text.find(')', open);
    if (close == std::string_view::npos) return fail(std::string(kInvalidSyntax));
    std::string_view inner = text.substr(open + 1, close - open - 1);
    unsigned values[6];
    for (int i = 0; i < 6; ++i) {
        std::size_t comma = inner.find(',');
        // The first five numbers must be followed by a comma and the sixth must not, so both
        // "(1,2,3)" and a list of seven are syntax errors.
        if ((i < 5) != (comma != std::string_view::npos)) return fail(std::string(kInvalidSyntax));
        std::string_view part = inner.substr(0, comma);
        inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
        // At most three digits keeps the value small: 256 to 999 reach the range error below,
        // while 1000 is already a syntax error.
        if (part.empty() || part.size() > 3) return fail(std::string(kInvalidSyntax));
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), values[i]);
        if (ec != std::errc() || end != part.data() + part.size()) return fail(std::string(kInvalidSyntax));
        if (values[i] > 255) return fail(invalid_address("number out of range: " + std::string(part)));
    }
    PasvAddress addr;
    for (int i = 0; i < 4; ++i) addr.host[i] = static_cast<std::uint8_t>(values[i]);
    // High byte first: "(192,0,2,7,200,13)" gives port 200 * 256 + 13 = 51213.
    addr.port = static_cast<std::uint16_t>(values[4] * 256 + values[5]);
    return addr;
}

namespace {

Result<NetStream> open_passive(ControlConnection& control, const DataMode& mode, std::string_view command) {
    Reply reply = TRY(control.command("PASV", {227}));
    PasvAddress named = TRY(parse_pasv_reply(reply.text));
    // The data connection goes to the server we are talking to, on the port it named.
    // The address in the reply is ignored: a server (or whoever forged the reply) must
    // not send our connection to another host.
    auto peer = peer_address(control.fd());
    if (!peer) return fail(connection_error(peer.error()));
    SocketAddr target = *peer;
    target.set_port(named.port);
    // The connection is made before the command is sent, so a failed connect leaves no transfer
    // started and no final reply to wait for.
    auto fd = connect_tcp(target, mode.connect_timeout, mode.interrupt);
    if (!fd) return fail(fd.error() == kCancelled ? fd.error() : connection_error(fd.error()));
    NetStream stream(std::move(*fd));
    TRY(control.command(command, {150, 125}));
    return stream;
}

std::string port_command(const SocketAddr& addr) {
    std::uint16_t port = addr.port();
    if (addr.family() == AF_INET) {
        auto* raw = reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(&addr.storage)->sin_addr);
        // sin_addr is in network byte order, so its bytes are already in the order PORT wants. The
        // port is split into high and low byte: 51213 becomes "200,13".
        return "PORT " + std::to_string(raw[0]) + "," + std::to_string(raw[1]) + "," +
               std::to_string(raw[2]) + "," + std::to_string(raw[3]) + "," +
               std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
    }
    // In EPRT, 2 is the protocol number for IPv6, whose addresses don't fit PORT's four numbers.
    return "EPRT |2|" + addr.ip_text() + "|" + std::to_string(port) + "|";
}

Result<NetStream> open_active(ControlConnection& control, const DataMode& mode, std::string_view command) {
    auto local = local_address(control.fd());
    if (!local) return fail(connection_error(local.error()));
    auto peer = peer_address(control.fd());
    if (!peer) return fail(connection_error(peer.error()));
    auto listener = listen_on(*local);
    if (!listener) return fail(connection_error(listener.error()));
    // Read back from the listening socket, so that the command announces the port it really holds.
    // Listening has to start before the server learns the address, since it may connect as soon as
    // it accepts the data command.
    auto bound = local_address(listener->get());
    if (!bound) return fail(connection_error(bound.error()));
    TRY(control.command(port_command(*bound), {200}));
    TRY(control.command(command, {150, 125}));
    auto fd = accept_from(listener->get(), *peer, mode.accept_timeout, mode.interrupt);
    if (!fd) {
        control.owe_final_reply();  // the server will report its own failed connect
        return fail(connection_error(fd.error()));
    }
    return NetStream(std::move(*fd));
}
}  // namespace

Result<NetStream> open_data_channel(ControlConnection& control, const DataMode& mode,
                                    std::string_view command) {
    NetStream stream = mode.passive ? TRY(open_passive(control, mode, command))
                                    : TRY(open_active(control, mode, command));
    // Set before TLS, so the idle limit and the interrupt already cover the handshake, which runs
    // on first use. Connecting and accepting had their own timeouts in the mode.
    stream.watch(mode.interrupt, mode.idle);
    if (control.tls()) {
        if (auto secured = stream.start_tls(*control.tls(), true); !secured) {
            control.owe_final_reply();  // the data command was accepted: its end is still to come
            return fail(secured.error());
        }
        stream.read_in_large_pieces();
    }
    return stream;
}

}  // namespace tarrow::ftp
