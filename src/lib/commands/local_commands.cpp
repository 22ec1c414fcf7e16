// The local file commands and local_home. Awaiters are named locals: g++ 12 destroys
// temporaries inside a co_await expression twice.
#include "lib/commands/commands.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

Async<Reply> local_list_cmd(CommandContext, PathArgs args) {
    // The first entries are read and written here, as many as a reply sent whole holds;
    // the rest as the reply is sent on, while the page takes in the first.
    auto step = run_blocking([path = std::move(args.path)]() -> Result<StreamedListing> {
        return listing_reply(TRY(local_list_open(path)));
    });
    auto listing = co_await step;
    co_return CO_TRY(std::move(listing));
}

Async<Reply> local_mkdir_cmd(CommandContext, PathArgs args) {
    auto step = run_blocking([path = std::move(args.path)] { return local_mkdir_blocking(path); });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> local_delete_cmd(CommandContext, PathArgs args) {
    auto step = run_blocking([path = std::move(args.path)] { return local_delete_blocking(path); });
    auto done = co_await step;
    co_return null_or_error(done);
}

Async<Reply> local_rename_cmd(CommandContext, FromToArgs args) {
    auto step = run_blocking([a = std::move(args)] { return local_rename_blocking(a.from, a.to); });
    auto done = co_await step;
    co_return null_or_error(done);
}

Reply local_home_cmd(CommandContext ctx, NoArgs) {
    auto home = TRY(ctx.shell.home_dir());
    return Json(repair_utf8(home.native()));
}

Reply local_join_cmd(CommandContext, JoinArgs args) { return Json(TRY(local_join(args.dir, args.name))); }

}  // namespace tarrow
