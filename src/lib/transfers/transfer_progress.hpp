#pragma once
// The running record of one transfer job and the callback that reports it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "remote/remote.hpp"
#include "lib/shell_port.hpp"
#include "lib/transfers/transfer_types.hpp"

namespace tarrow {

// Progress reports are spaced at least this far apart (file starts report at once).
inline constexpr std::chrono::milliseconds kProgressInterval{120};

using EmitFn = std::function<void(TransferEvent)>;

// Passes every event to emit_transfer on `shell`. Texts that came from local names
// may hold bytes that are not UTF-8; they are repaired so the event can be written as JSON.
EmitFn emit_callback(ShellPort& shell);

// One event with every field given; absent values stay null.
TransferEvent transfer_event(std::uint64_t id, TransferState state, std::uint64_t transferred = 0,
                             std::optional<std::uint64_t> total = std::nullopt,
                             std::optional<std::string> current = std::nullopt,
                             std::optional<std::string> message = std::nullopt);

struct TransferProgress {
    explicit TransferProgress(std::uint64_t job_id, EmitFn sender) : id(job_id), emit(std::move(sender)) {}

    std::uint64_t id = 0;
    std::uint64_t transferred = 0;  // over all files of the job
    std::optional<std::uint64_t> total;
    std::string current;
    std::chrono::steady_clock::time_point last_emit = std::chrono::steady_clock::now();
    EmitFn emit;
    // Raised when the application is closing; stops the transfer like the job's flag.
    CancelFlag stop;
    // Set when the callback stopped a transfer for the job's cancel flag: the job's
    // failure is then its cancellation, whatever text the remote ended with.
    bool cancelled = false;
    // What the job's files left that the user should know although they arrived (an
    // original that could not be removed after its replacement); the "done" event says it.
    std::vector<std::string> notes;
    // A download's temporary file could not be removed: even a cancelled job then ends
    // in error, so that its message can say where the file is.
    bool kept_temporary = false;
};

// Names the file now beginning and reports it at once; `transferred` runs on.
void set_current_file(TransferProgress& progress, std::string path);

// The per-chunk callback for Remote::download/upload: counts the chunk, reports when
// the interval has passed, then answers false (and marks the progress cancelled) once
// the job's flag is set.
Progress progress_callback(TransferProgress& progress, const CancelFlag& cancel);

}  // namespace tarrow
