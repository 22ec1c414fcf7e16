#pragma once
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

// The SSH connect: TCP, handshake, host-key check, login, SFTP channel. Every wait on the
// server ends once `interrupt` is raised, and the connect fails with "Cancelled".
Result<std::unique_ptr<Remote>> connect_sftp(const ConnParams& params, const ConnectPaths& paths,
                                             Interrupt* interrupt = nullptr);

}  // namespace tarrow
