#pragma once
// The saved sites: the Site record, its JSON form, and sites.json in the
// application-data folder (read whole, replaced whole through sites.json.tmp).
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

// Deletes the keychain items of one site under both services; the error is the text
// save_sites answers with (the lookup's text, or "Could not remove the saved password
// from the system keychain: ..."). The keychain module supplies the real one.
using KeychainCleanup = std::function<Status(const std::string& site_id)>;

Result<std::filesystem::path> sites_path(const ShellPort& shell);
std::filesystem::path sites_tmp_path(const std::filesystem::path& path);

// The list in file order; a missing file is an empty list.
Result<std::vector<Site>> load_sites_from(const std::filesystem::path& path);
// The file's content read as a list (a text beyond kJsonTextLimit is refused unread).
Result<std::vector<Site>> parse_sites_text(std::string_view text);
// Replaces the file, then cleans up the keychain for sites of the previous list that
// no longer keep their password.
Status save_sites_to(const std::filesystem::path& path, const std::vector<Site>& sites,
                     const KeychainCleanup& cleanup);

Result<std::vector<Site>> load_sites(const ShellPort& shell);
Status save_sites(const ShellPort& shell, const std::vector<Site>& sites, const KeychainCleanup& cleanup);

}  // namespace tarrow
