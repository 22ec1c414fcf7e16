#pragma once
// Queues one upload or download on a session's transfer worker.
#include <cstdint>
#include <string>

#include "lib/app_state.hpp"
#include "lib/shell_port.hpp"
#include "remote/result.hpp"
#include "lib/transfers/transfer_types.hpp"

namespace tarrow {

inline constexpr const char* kTransferWorkerStopped = "Transfer worker stopped";

// Finds the session, draws the transfer id, stores its cancel flag, sends "queued",
// then hands the job to the session's worker. The id on success; "Not connected",
// the poisoned-lock text or "Transfer worker stopped" otherwise.
Result<std::uint64_t> enqueue_transfer(AppState& state, ShellPort& shell, const std::string& session_id,
                                       TransferDirection direction, std::string local_path,
                                       std::string remote_path, bool is_dir);

}  // namespace tarrow
