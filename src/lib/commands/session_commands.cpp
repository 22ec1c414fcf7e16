// connect, disconnect and the four remote commands. Each task does its network work
// through run_blocking; awaiters are named locals (g++ 12 destroys temporaries inside a
// co_await expression twice).
#include "lib/commands/commands.hpp"
#include "lib/sessions/connect_session.hpp"
#include "lib/sessions/find_session.hpp"
#include "lib/sites/keychain.hpp"
#include "lib/commands/listing_json.hpp"
#include "remote/open_remote.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "lib/sessions/with_connection.hpp"

namespace tarrow {

namespace {
Reply null_or_error(const Status& done) {
    if (!done) return fail(done.error());
    return Json(nullptr);
}
}  // namespace

Async<Reply> connect_cmd(App& app, ConnectArgs args) {
    auto paths = connect_paths(app.shell());
    if (!paths) co_return fail(paths.error());
    // The keychain is read in the task itself, before any network work.
    auto filled = fill_saved_password(args.params, [](const std::string& id) { return read_site_password(id); });
    if (!filled) co_return fail(filled.error());
    auto step = run_blocking([params = args.params, paths = *paths]() mutable {
        return connect_blocking(std::move(params), std::move(paths));
    });
    auto opened = co_await step;
    if (!opened) co_return fail(opened.error());
    co_return store_session(app, std::move(args.params), std::move(*paths), std::move(*opened),
                            [&app](ShellPort& shell, ConnParams params, ConnectPaths worker_paths,
                                   TransferChannel::Receiver jobs) {
                                return start_transfer_worker(shell, std::move(params), std::move(worker_paths),
                                                             std::move(jobs), open_remote, &app.worker_threads());
                            });
}

Async<Reply> disconnect_cmd(App& app, SessionArgs args) {
    auto session = take_session(app.state(), args.session_id);
    if (!session) co_return fail(session.error());
    if (!*session) co_return Json(nullptr);
    auto step = run_blocking([s = std::move(*session)]() mutable { disconnect_blocking(std::move(s)); });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> remote_list_cmd(App& app, SessionPathArgs args) {
    auto session = find_session(app.state(), args.session_id);
    if (!session) co_return fail(session.error());
    auto step = run_blocking([s = std::move(*session), path = std::move(args.path)] {
        return remote_list_blocking(s, path);
    });
    auto listing = co_await step;
    if (!listing) co_return fail(listing.error());
    Json reply = json_from_text(listing_json_text(*listing));
    listing = fail(std::string());  // the entries are freed now, not after the reply has gone out
    co_return reply;
}

Async<Reply> remote_mkdir_cmd(App& app, SessionPathArgs args) {
    auto session = find_session(app.state(), args.session_id);
    if (!session) co_return fail(session.error());
    auto step = run_blocking([s = std::move(*session), path = std::move(args.path)] {
        return remote_mkdir_blocking(s, path);
    });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> remote_delete_cmd(App& app, RemoteDeleteArgs args) {
    auto session = find_session(app.state(), args.session_id);
    if (!session) co_return fail(session.error());
    auto step = run_blocking([s = std::move(*session), path = std::move(args.path), is_dir = args.is_dir] {
        return remote_delete_blocking(s, path, is_dir);
    });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> remote_rename_cmd(App& app, RemoteRenameArgs args) {
    auto session = find_session(app.state(), args.session_id);
    if (!session) co_return fail(session.error());
    auto step = run_blocking([s = std::move(*session), from = std::move(args.from), to = std::move(args.to)] {
        return remote_rename_blocking(s, from, to);
    });
    auto done = co_await step;
    co_return null_or_error(done);
}

Reply set_site_password_cmd(App&, SetPasswordArgs args) {
    return null_or_error(set_site_password(args.id, args.password));
}

Reply has_site_password_cmd(App&, SiteIdArgs args) {
    bool found = TRY(has_site_password(args.id));
    return Json(found);
}

}  // namespace tarrow
