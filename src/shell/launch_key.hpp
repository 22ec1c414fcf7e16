#pragma once
// Unguessable tokens: the per-launch key every bridge request must carry, and the
// one-time names of large replies. 32 random bytes as hex.
#include <string>

#include "remote/result.hpp"

namespace tarrow {

Result<std::string> random_token();

inline Result<std::string> make_launch_key() { return random_token(); }

}  // namespace tarrow
