#pragma once
#include <memory>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow {

// The only way the system connects: a logged-in Remote or the user-visible error.
Result<std::unique_ptr<Remote>> open_remote(const ConnParams& params, const ConnectPaths& paths);

}  // namespace tarrow
