// The local file commands and local_home.
#include "commands.hpp"
#include "listing_json.hpp"
#include "local_files.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

// The path moves into the closure, so the job owns its text and borrows nothing from this
// coroutine's arguments. A folder that cannot be opened comes back as the error text, with no
// partial listing.
Async<Reply> local_list_cmd(App&, PathArgs args) {
    auto listing = co_await run_blocking([path = std::move(args.path)] { return local_list_blocking(path); });
    if (!listing) co_return fail(listing.error());
    co_return listing_json(*listing);
}

Async<Reply> local_mkdir_cmd(App&, PathArgs args) {
    auto done = co_await run_blocking([path = std::move(args.path)] { return local_mkdir_blocking(path); });
    if (!done) co_return fail(done.error());
    // Success carries no data, so the reply is a JSON null.
    co_return Json(nullptr);
}

Async<Reply> local_delete_cmd(App&, PathArgs args) {
    auto done = co_await run_blocking([path = std::move(args.path)] { return local_delete_blocking(path); });
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

Async<Reply> local_rename_cmd(App&, FromToArgs args) {
    auto done = co_await run_blocking([a = std::move(args)] { return local_rename_blocking(a.from, a.to); });
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

Reply local_home_cmd(App& app, NoArgs) {
    auto home = TRY(app.shell().home_dir());
    // File names on Linux are plain bytes while JSON text must be UTF-8; a home with other bytes
    // is sent repaired and then no longer spells the real path.
    return Json(repair_utf8(home.native()));
}

Reply local_join_cmd(App&, JoinArgs args) { return Json(local_join(args.dir, args.name)); }

}  // namespace tarrow
