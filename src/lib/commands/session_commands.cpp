// connect, disconnect, the four remote commands and giving up listings. Each task does its
// network work through run_blocking; awaiters are named locals (g++ 12 destroys
// temporaries inside a co_await expression twice).
#include "lib/commands/commands.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/sessions/abandon_listings.hpp"
#include "lib/sessions/connect_session.hpp"
#include "lib/sessions/find_session.hpp"
#include "lib/sessions/remote_steps.hpp"
#include "lib/sites/keychain.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"

namespace tarrow {

Async<Reply> connect_cmd(CommandContext ctx, ConnectArgs args) {
    // The worker-starting lambda keeps a reference to worker_threads and not a copy, so what it
    // names has to outlive each call of that lambda.
    ConnectSteps steps{
        open_remote,
        [](const std::string& id) { return read_site_password(id); },
        [&threads = ctx.worker_threads](ShellPort& shell, ConnParams params, ConnectPaths paths,
                                        TransferChannel::Receiver jobs) {
            return start_transfer_worker(shell, std::move(params), std::move(paths), std::move(jobs), open_remote,
                                         threads);
        },
    };
    // The parameters and the steps are moved out here, so neither `args.params` nor `steps` may be
    // read after this line.
    auto connecting = connect_session(ctx.state, ctx.shell, std::move(args.params), std::move(steps));
    co_return co_await connecting;
}

// Ends the session through disconnect_session and answers null, or its error if the awaited result
// is a failure.
Async<Reply> disconnect_cmd(CommandContext ctx, SessionArgs args) {
    auto disconnecting = disconnect_session(ctx.state, std::move(args.session_id));
    auto done = co_await disconnecting;
    co_return null_or_error(done);
}

Async<Reply> remote_list_cmd(CommandContext ctx, SessionPathArgs args) {
    // An id with no open session ends the command here with "Not connected", before a blocking
    // step is started.
    auto session = CO_TRY(find_session(ctx.state, args.session_id));
    // This has to come before the step is built: the capture list below moves `session` away, and
    // reading it afterwards would dereference an empty pointer.
    auto given_up = CO_TRY(listing_flag(*session));
    // The lambda owns all it uses. Its shared reference keeps the Session object alive until the
    // step is done, even if the session leaves the map meanwhile.
    auto step = run_blocking([s = std::move(session), path = std::move(args.path), given_up = std::move(given_up)] {
        return remote_list_blocking(s, path, open_remote, given_up);
    });
    auto listing = co_await step;
    // A failed listing leaves through CO_TRY as an error. A successful one is moved on, since
    // listing_reply needs to own the entries it writes after this coroutine has returned.
    co_return listing_reply(CO_TRY(std::move(listing)));
}

// Calls abandon_listings directly and not through run_blocking, so the answer does not have to
// wait for a blocking step to be scheduled.
Reply abandon_listings_cmd(CommandContext ctx, SessionArgs args) {
    return null_or_error(abandon_listings(ctx.state, args.session_id));
}

Async<Reply> remote_mkdir_cmd(CommandContext ctx, SessionPathArgs args) {
    auto session = CO_TRY(find_session(ctx.state, args.session_id));
    auto step = run_blocking([s = std::move(session), path = std::move(args.path)] {
        return remote_mkdir_blocking(s, path);
    });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> remote_delete_cmd(CommandContext ctx, RemoteDeleteArgs args) {
    auto session = CO_TRY(find_session(ctx.state, args.session_id));
    // `is_dir` is passed on as the request gave it; nothing here looks at the remote path to check
    // it.
    auto step = run_blocking([s = std::move(session), path = std::move(args.path), is_dir = args.is_dir] {
        return remote_delete_blocking(s, path, is_dir);
    });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> remote_rename_cmd(CommandContext ctx, RemoteRenameArgs args) {
    auto session = CO_TRY(find_session(ctx.state, args.session_id));
    auto step = run_blocking([s = std::move(session), from = std::move(args.from), to = std::move(args.to)] {
        return remote_rename_blocking(s, from, to);
    });
    auto done = co_await step;
    co_return null_or_error(done);
}

}  // namespace tarrow
