// load_sites, save_sites and the two saved-password commands.
#include "lib/commands/commands.hpp"
#include "lib/sites/keychain.hpp"

namespace tarrow {

Reply load_sites_cmd(CommandContext ctx, NoArgs) { return sites_json(TRY(load_sites(ctx.shell))); }

Reply save_sites_cmd(CommandContext ctx, SitesArgs args) {
    // `keychain_cleanup` may be unset, so it is tested before the call and a default
    // KeychainCleanup stands in. A failed save returns its error and skips the null reply.
    TRY_VOID(save_sites(ctx.shell, args.sites, ctx.keychain_cleanup ? ctx.keychain_cleanup() : KeychainCleanup{}));
    return Json(nullptr);
}

Reply set_site_password_cmd(CommandContext, SetPasswordArgs args) {
    return null_or_error(set_site_password(args.id, args.password));
}

Reply has_site_password_cmd(CommandContext, SiteIdArgs args) {
    // A failed look-up is returned as an error, so `false` means only that the look-up worked and
    // found no password.
    bool found = TRY(has_site_password(args.id));
    return Json(found);
}

}  // namespace tarrow
