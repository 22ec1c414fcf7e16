#pragma once
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

// A logged-in FTP or explicit FTPS connection, or the user-visible error text: "Cancelled"
// once `interrupt` is raised, at whatever step the connect waits.
Result<std::unique_ptr<Remote>> connect_ftp(const ConnParams& params, Interrupt* interrupt = nullptr);

}  // namespace tarrow
