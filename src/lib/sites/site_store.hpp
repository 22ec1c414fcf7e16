#pragma once
// The saved sites: the Site record, its JSON form, and sites.json in the
// application-data folder (read whole, replaced whole through a temporary of its own).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_decode.hpp"
#include "remote/conn_params.hpp"
#include "remote/result.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

struct Site {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    Protocol protocol = Protocol::ftp;
    std::optional<std::string> key_path;
    bool accept_invalid_certs = false;
    bool passive = true;
    std::optional<std::string> remote_dir;
    std::optional<std::string> local_dir;
    bool save_password = false;
    // Never a password: the keychain keeps it.

    bool operator==(const Site&) const = default;
};

Decoded<Site> decode_site(const JsonDecoder& decoder, const JsonNode* node);
Decoded<std::vector<Site>> decode_sites(const JsonDecoder& decoder, const JsonNode* node);

// All twelve keys in their fixed order.
Json site_json(const Site& site);
Json sites_json(const std::vector<Site>& sites);
// The file's layout: two-space indentation, no line break after the final "]".
std::string sites_file_text(const std::vector<Site>& sites);

// Removes one site's saved passwords once the file holds the new list; the error is the
// text save_sites answers with (the lookup's text, or "Could not remove the saved password
// from the system keychain: ..."), and it stops the clean-up. Made afresh for each save;
// the keychain module supplies the real one.
using KeychainCleanup = std::function<Status(const std::string& id)>;

Result<std::filesystem::path> sites_path(const ShellPort& shell);
// "sites.json.lock": held by every save, in this process and any other, from reading the
// previous list to the end of its keychain clean-up.
std::filesystem::path sites_lock_path(const std::filesystem::path& path);

// The list in file order; a missing file is an empty list. When a file is there that
// cannot be read as a list, the error says where the next save keeps it.
Result<std::vector<Site>> load_sites_from(const std::filesystem::path& path);
// The file's content read as a list (a text beyond kJsonTextLimit is refused unread).
Result<std::vector<Site>> parse_sites_text(std::string_view text);
// The ids whose saved passwords a save from `previous` to `sites` removes, each once:
// sites of the previous list that kept their password and no longer do (left out, or
// kept without it), in that list's order, then those of `pending` (the record of earlier
// saves) that the new list does not keep.
std::vector<std::string> passwords_to_remove(const std::vector<Site>& previous, const std::vector<Site>& sites,
                                             const std::vector<std::string>& pending);
// Under the lock: keeps a previous file that cannot be read (unreadable_list.hpp), writes
// the record of passwords to remove, replaces the file, then removes those passwords in
// order, taking each out of the record once it is gone.
Status save_sites_to(const std::filesystem::path& path, const std::vector<Site>& sites,
                     const KeychainCleanup& cleanup);

Result<std::vector<Site>> load_sites(const ShellPort& shell);
Status save_sites(const ShellPort& shell, const std::vector<Site>& sites, const KeychainCleanup& cleanup);

}  // namespace tarrow
