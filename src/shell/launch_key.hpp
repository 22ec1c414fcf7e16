#pragma once
// The per-launch key every bridge request must carry: 32 random bytes as hex.
#include <string>

#include "remote/result.hpp"

namespace tarrow {

Result<std::string> make_launch_key();

}  // namespace tarrow
