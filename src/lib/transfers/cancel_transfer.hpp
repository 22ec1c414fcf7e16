#pragma once
#include <cstdint>

#include "lib/app_state.hpp"
#include "remote/result.hpp"

namespace tarrow {

// Sets the transfer's cancel flag; an unknown id is no error. The worker notices the
// flag at its next chunk (or before the job starts) and reports "cancelled" itself.
Status cancel_transfer(AppState& state, std::uint64_t id);

}  // namespace tarrow
