/*
 * Turns a request into a job for the session's worker and returns the id that later events and a
 * cancel refer to. The session is looked up first, so an unknown one leaves no id, flag or event
 * behind.
 */
#include "lib/transfers/enqueue_transfer.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "lib/sessions/find_session.hpp"
#include "lib/transfers/transfer_progress.hpp"

namespace tarrow {

Result<std::uint64_t> enqueue_transfer(AppState& state, ShellPort& shell, const std::string& session_id,
                                       TransferDirection direction, std::string local_path,
                                       std::string remote_path, bool is_dir) {
    std::shared_ptr<Session> session = TRY(find_session(state, session_id));
    const std::uint64_t id = state.draw_id();
    CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
    {
        // The flag is in the map before the job is sent, so a cancel can reach a job still
        // waiting. The block releases the lock before the event goes out.
        auto flags = TRY(state.cancel_flags.lock());
        (*flags)[id] = flag;
    }
    // "queued" goes out before the job, so the worker's first event can never precede it.
    emit_transfer(shell, transfer_event(id, TransferState::queued));
    TransferJob job;
    job.id = id;
    job.direction = direction;
    job.local_path = std::move(local_path);
    job.remote_path = std::move(remote_path);
    job.is_dir = is_dir;
    job.cancel = std::move(flag);
    if (!session->jobs.send(std::move(job))) return fail(kTransferWorkerStopped);
    return id;
}

}  // namespace tarrow
