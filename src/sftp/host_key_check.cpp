/*
 * Looks the server's key up in the user's and the application's known-hosts files and reduces the
 * two results to one verdict. A mismatch outranks a match, and a match outranks the user's trust
 * answer. Only the trust verdict writes, and only to the application's file; changed and unknown
 * go back as failures that carry key type and fingerprint.
 */
#include "host_key_check.hpp"

#include <system_error>

#include "remote/os_error.hpp"

namespace tarrow {

HostKeyVerdict decide_host_key(std::optional<KnownHostResult> user, KnownHostResult app,
                               const std::optional<std::string>& trust_host_key,
                               const std::string& fingerprint) {
    // One mismatch is enough: user = match with app = mismatch still gives changed, and a trust
    // answer cannot override it. An absent user result equals neither value, so app alone decides
    // then.
    if (user == KnownHostResult::mismatch || app == KnownHostResult::mismatch)
        return HostKeyVerdict::changed;
    if (user == KnownHostResult::match || app == KnownHostResult::match)
        return HostKeyVerdict::accept;
    // Both not_found and failure get here. The answer counts for one fingerprint only, so a server
    // that now shows another key is unknown again.
    if (trust_host_key && *trust_host_key == fingerprint) return HostKeyVerdict::trust;
    return HostKeyVerdict::unknown;
}

Status verify_host_key(LIBSSH2_SESSION* session, const HostKey& key, const ConnParams& params,
                       const ConnectPaths& paths) {
    std::string type_name(host_key_type_name(key.type));
    std::string fingerprint = session_fingerprint(session);

    std::optional<KnownHostResult> user;
    if (paths.home_dir) {
        // A user's file we cannot read to its end takes no part at all.
        auto store = read_known_hosts(session, *paths.home_dir / ".ssh" / "known_hosts");
        if (store && store->complete)
            user = check_known_host(store->store.get(), params.host, params.port, key);
    }

    // Unlike the user's file, this one counts even when incomplete: entries read before a bad line
    // still apply, and a file that does not exist yet gives an empty store.
    auto app_store = read_known_hosts(session, paths.known_hosts_path);
    KnownHostResult app = app_store ? check_known_host(app_store->store.get(), params.host,
                                                       params.port, key)
                                    : KnownHostResult::failure;

    switch (decide_host_key(user, app, params.trust_host_key, fingerprint)) {
        case HostKeyVerdict::accept: return {};
        case HostKeyVerdict::changed: return fail(host_key_changed_text(type_name, fingerprint));
        case HostKeyVerdict::unknown: return fail(host_key_unknown_text(type_name, fingerprint));
        case HostKeyVerdict::trust: break;
    }

    if (!app_store) return fail(host_key_unknown_text(type_name, fingerprint));
    // Uses the same name form as check_known_host, so the next connect finds the entry; port 2222
    // is stored as "[host]:2222".
    std::string line = TRY(add_known_host(session, app_store->store.get(),
                                          known_host_name(params.host, params.port), key));
    std::error_code ec;
    std::filesystem::path folder = paths.known_hosts_path.parent_path();
    // A bare file name has no parent folder to create.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(os_error_text(ec.value()));
    }
    auto saved = append_known_host_line(paths.known_hosts_path, line);
    if (!saved) return fail("Could not save host key: " + saved.error());
    return {};
}

}  // namespace tarrow
