#pragma once
// The saved sites: the Site record, its JSON form, and sites.json in the
// application-data folder (read whole, replaced whole through sites.json.tmp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// What one save asks of the keychain once the file holds the new list.
struct PasswordCleanup {
    // Sites of the previous list that no longer keep their password, in that list's
    // order: their items go under both services, and a failure is the save's answer.
    std::vector<std::string> forget;
    // Every id the new list still holds whose items stay. Any other item of ours is left
    // over from a save that never finished its clean-up (the process died between the
    // file and the keychain), and goes too.
    std::unordered_set<std::string> keep;
};
// Carries out a PasswordCleanup; the error is the text save_sites answers with (the
// lookup's text, or "Could not remove the saved password from the system keychain: ...").
// The keychain module supplies the real one.
using KeychainCleanup = std::function<Status(const PasswordCleanup& cleanup)>;

Result<std::filesystem::path> sites_path(const ShellPort& shell);
std::filesystem::path sites_tmp_path(const std::filesystem::path& path);

// The list in file order; a missing file is an empty list.
Result<std::vector<Site>> load_sites_from(const std::filesystem::path& path);
// The file's content read as a list (a text beyond kJsonTextLimit is refused unread).
Result<std::vector<Site>> parse_sites_text(std::string_view text);
// What a save from `previous` to `sites` asks of the keychain.
PasswordCleanup password_cleanup(const std::vector<Site>& previous, const std::vector<Site>& sites);
// Replaces the file, then cleans up the keychain: sites of the previous list that no
// longer keep their password, and items of sites the new list does not hold.
Status save_sites_to(const std::filesystem::path& path, const std::vector<Site>& sites,
                     const KeychainCleanup& cleanup);

Result<std::vector<Site>> load_sites(const ShellPort& shell);
Status save_sites(const ShellPort& shell, const std::vector<Site>& sites, const KeychainCleanup& cleanup);

}  // namespace tarrow
