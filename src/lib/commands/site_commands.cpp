// load_sites and save_sites.
#include "lib/commands/commands.hpp"

namespace tarrow {

Reply load_sites_cmd(App& app, NoArgs) { return sites_json(TRY(load_sites(app.shell()))); }

Reply save_sites_cmd(App& app, SitesArgs args) {
    TRY_VOID(save_sites(app.shell(), args.sites, app.keychain_cleanup ? app.keychain_cleanup() : KeychainCleanup{}));
    return Json(nullptr);
}

}  // namespace tarrow
