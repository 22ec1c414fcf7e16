#pragma once
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

// The SSH connect: TCP, handshake, host-key check, login, SFTP channel.
Result<std::unique_ptr<Remote>> connect_sftp(const ConnParams& params, const ConnectPaths& paths);

}  // namespace tarrow
