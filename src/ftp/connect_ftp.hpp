#pragma once
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

// A logged-in FTP or explicit FTPS connection, or the user-visible error text.
Result<std::unique_ptr<Remote>> connect_ftp(const ConnParams& params);

}  // namespace tarrow
