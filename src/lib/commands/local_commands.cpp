// The local file commands and local_home. Awaiters are named locals: g++ 12 destroys
// temporaries inside a co_await expression twice.
#include "lib/commands/commands.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

Async<Reply> local_list_cmd(App&, PathArgs args) {
    auto step = run_blocking([path = std::move(args.path)] { return local_list_blocking(path); });
    auto listing = co_await step;
    if (!listing) co_return fail(listing.error());
    Json reply = json_from_text(listing_json_text(*listing));
    listing = fail(std::string());  // the entries are freed now, not after the reply has gone out
    co_return reply;
}

Async<Reply> local_mkdir_cmd(App&, PathArgs args) {
    auto step = run_blocking([path = std::move(args.path)] { return local_mkdir_blocking(path); });
    auto done = co_await step;
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

Async<Reply> local_delete_cmd(App&, PathArgs args) {
    auto step = run_blocking([path = std::move(args.path)] { return local_delete_blocking(path); });
    auto done = co_await step;
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

Async<Reply> local_rename_cmd(App&, FromToArgs args) {
    auto step = run_blocking([a = std::move(args)] { return local_rename_blocking(a.from, a.to); });
    auto done = co_await step;
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

Reply local_home_cmd(App& app, NoArgs) {
    auto home = TRY(app.shell().home_dir());
    return Json(repair_utf8(home.native()));
}

Reply local_join_cmd(App&, JoinArgs args) { return Json(local_join(args.dir, args.name)); }

}  // namespace tarrow
