#pragma once
// Data connections: passive (PASV) or active (PORT/EPRT), wrapped in TLS for FTPS.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "ftp_control.hpp"
#include "remote/result.hpp"
#include "tls_channel.hpp"

namespace tarrow::ftp {

struct DataMode {
    bool passive = true;
    std::chrono::milliseconds accept_timeout{kIdleLimit};
    std::chrono::milliseconds connect_timeout{15000};
    // The stream's waits (NetStream::watch).
    std::chrono::milliseconds idle{kIdleLimit};
    Interrupt* interrupt = nullptr;
};

struct PasvAddress {
    std::uint8_t host[4] = {};
    std::uint16_t port = 0;
};

// The six numbers in parentheses of a 227 reply. Errors: the FTP texts for a malformed
// reply or a bad address.
Result<PasvAddress> parse_pasv_reply(std::string_view text);

// Opens the data connection for `command` (LIST, RETR path, STOR path) up to its
// preliminary reply; for FTPS the stream is set up for TLS (handshake on first use).
// Errors: FTP texts.
Result<NetStream> open_data_channel(ControlConnection& control, const DataMode& mode,
                                    std::string_view command);

}  // namespace tarrow::ftp
