#pragma once
// The per-session transfer worker: takes the session's jobs one at a time in arrival
// order over a connection of its own and reports each step as a `transfer` event.
#include <functional>
#include <memory>

#include "remote/conn_params.hpp"
#include "open_remote/open_remote.hpp"
#include "remote/remote.hpp"
#include "lib/shell_port.hpp"
#include "lib/transfers/transfer_types.hpp"
#include "lib/transfers/worker_threads.hpp"

namespace tarrow {

// The thread body. Returns once the channel is closed and empty, after logging its
// connection out. Once `stop` is raised, the running transfer stops as if cancelled and
// every job after it ends cancelled.
void transfer_worker(ShellPort& shell, ConnParams params, ConnectPaths paths, TransferChannel::Receiver jobs,
                     Opener opener, WorkerThreads::StopFlag stop = nullptr);

// Starts transfer_worker on a new unnamed thread with a 2 MiB stack, one of `threads`:
// it is waited for (a short while) when that goes away, and stops when that raises its
// stop flag. `shell` must outlive the thread. An error text when the thread cannot be
// started (the receiving end is then dropped, so the session's sends fail).
Status start_transfer_worker(ShellPort& shell, ConnParams params, ConnectPaths paths,
                             TransferChannel::Receiver jobs, Opener opener, WorkerThreads& threads);

}  // namespace tarrow
