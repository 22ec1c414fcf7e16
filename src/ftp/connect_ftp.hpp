#pragma once
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

Result<std::unique_ptr<Remote>> connect_ftp(const ConnParams& params);

}  // namespace tarrow
