#pragma once
// The job that carries one transfer from enqueue_transfer to the session's worker,
// and the payload of the `transfer` event.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/transfers/job_channel.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

enum class TransferDirection : std::uint8_t { upload, download };

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct TransferJob {
    std::uint64_t id = 0;
    TransferDirection direction = TransferDirection::upload;
    std::string local_path;
    std::string remote_path;
    bool is_dir = false;
    CancelFlag cancel;
};

using TransferChannel = JobChannel<TransferJob>;

enum class TransferState : std::uint8_t { queued, active, done, error, cancelled };

const char* transfer_state_text(TransferState state);

struct TransferEvent {
    std::uint64_t id = 0;
    TransferState state = TransferState::queued;
    std::uint64_t transferred = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> current;
    std::optional<std::string> message;
};

// Keys in the order the page reads them; absent values as null.
Json transfer_event_json(const TransferEvent& event);

// Sends the `transfer` event.
void emit_transfer(ShellPort& shell, const TransferEvent& event);

}  // namespace tarrow
