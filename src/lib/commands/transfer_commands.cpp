// The two queue commands; the session's worker does the rest.
#include "lib/transfers/cancel_transfer.hpp"
#include "lib/commands/commands.hpp"
#include "lib/transfers/enqueue_transfer.hpp"

namespace tarrow {

Reply enqueue_transfer_cmd(CommandContext ctx, EnqueueArgs args) {
    std::uint64_t id = TRY(enqueue_transfer(ctx.state, ctx.shell, args.session_id, args.direction,
                                            std::move(args.local_path), std::move(args.remote_path), args.is_dir));
    return Json(id);
}

Reply cancel_transfer_cmd(CommandContext ctx, TransferIdArgs args) {
    return null_or_error(cancel_transfer(ctx.state, args.id));
}

}  // namespace tarrow
