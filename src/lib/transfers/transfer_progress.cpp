/*
 * Turns a running transfer's byte counts into shell events and carries stop requests back to the
 * transfer. Each chunk is added to the job's TransferProgress, whose emit function receives a copy
 * of the figures when a report is due. The returned lambdas hold references, so the shell, the
 * progress and the cancel flag must outlive them.
 */
#include "lib/transfers/transfer_progress.hpp"

#include <utility>

#include "remote/utf8.hpp"

namespace tarrow {

namespace {

void repair(std::optional<std::string>& text) {
    if (text && !is_valid_utf8(*text)) text = repair_utf8(*text);
}

void emit_active(TransferProgress& progress) {
    progress.emit(transfer_event(progress.id, TransferState::active, progress.transferred, progress.total,
                                 progress.current));
}

}  // namespace

TransferEvent transfer_event(std::uint64_t id, TransferState state, std::uint64_t transferred,
                             std::optional<std::uint64_t> total, std::optional<std::string> current,
                             std::optional<std::string> message) {
    TransferEvent event;
    event.id = id;
    event.state = state;
    event.transferred = transferred;
    event.total = total;
    event.current = std::move(current);
    event.message = std::move(message);
    return event;
}

EmitFn emit_callback(ShellPort& shell) {
    return [&shell](TransferEvent event) {
        repair(event.current);
        repair(event.message);
        emit_transfer(shell, event);
    };
}

void set_current_file(TransferProgress& progress, std::string path) {
    progress.current = std::move(path);
    // Restarts the interval, so this file's first chunk report comes at least 120 ms after its
    // name.
    progress.last_emit = std::chrono::steady_clock::now();
    emit_active(progress);
}

Progress progress_callback(TransferProgress& progress, const CancelFlag& cancel) {
    return [&progress, &cancel](std::uint64_t n) {
        progress.transferred += n;
        auto now = std::chrono::steady_clock::now();
        // With chunks 50, 100 and 130 ms after the last report, only the third emits, carrying the
        // bytes of all three.
        if (now - progress.last_emit >= kProgressInterval) {
            progress.last_emit = now;
            emit_active(progress);
        }
        // Reported first, so the chunk during which the flag was set can still be seen.
        if (cancel && cancel->load(std::memory_order_relaxed)) progress.cancelled = true;
        if (progress.stop && progress.stop->load(std::memory_order_relaxed)) progress.cancelled = true;
        // Nothing here clears the mark, so later calls answer false too.
        return !progress.cancelled;
    };
}

}  // namespace tarrow
