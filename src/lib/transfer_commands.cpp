// cancel_transfer: sets the transfer's flag; the worker does the rest.
#include "commands.hpp"

namespace tarrow {

Reply cancel_transfer_cmd(App& app, TransferIdArgs args) {
    auto flags = TRY(app.state().cancel_flags.lock());
    auto it = flags->find(args.id);
    if (it != flags->end()) it->second->store(true);
    return Json(nullptr);
}

}  // namespace tarrow
