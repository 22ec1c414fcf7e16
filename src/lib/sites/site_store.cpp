#include "lib/sites/site_store.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include "lib/sessions/conn_params_decode.hpp"
#include "lib/transfers/transfer_file.hpp"
#include "lib/sites/password_record.hpp"
#include "lib/sites/unreadable_list.hpp"
#include "remote/durable_file.hpp"
#include "remote/file_lock.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

namespace {

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

std::string too_large_text() {
    return "the site list file is larger than " + std::string(kJsonTextLimitText);
}

}  // namespace

Decoded<Site> decode_site(const JsonDecoder& d, const JsonNode* node) {
    Site s;
    auto text = [&d](const JsonNode* n) { return d.text(n); };
    auto text_or_null = [&d](const JsonNode* n) { return d.text_or_null(n); };
    auto flag = [&d](const JsonNode* n) { return d.boolean(n); };
    const std::array<JsonDecoder::Field, 12> fields = {{
        {"id", true, into(s.id, text)},
        {"name", true, into(s.name, text)},
        {"host", true, into(s.host, text)},
        {"port", true, into(s.port, [&d](const JsonNode* n) { return d.u16(n); })},
        {"user", false, into(s.user, text)},
        {"protocol", false, into(s.protocol, [&d](const JsonNode* n) { return decode_protocol(d, n); })},
        {"keyPath", false, into(s.key_path, text_or_null)},
        {"acceptInvalidCerts", false, into(s.accept_invalid_certs, flag)},
        {"passive", false, into(s.passive, flag)},
        {"remoteDir", false, into(s.remote_dir, text_or_null)},
        {"localDir", false, into(s.local_dir, text_or_null)},
        {"savePassword", false, into(s.save_password, flag)},
    }};
    TRY_VOID(d.record(node, "struct Site", fields));
    return s;
}

Decoded<std::vector<Site>> decode_sites(const JsonDecoder& d, const JsonNode* node) {
    std::vector<Site> sites;
    TRY_VOID(d.list(node, [&](const JsonNode* item) -> Decoded<void> {
        sites.push_back(TRY(decode_site(d, item)));
        return {};
    }));
    return sites;
}

Json site_json(const Site& site) {
    Json out = Json::object();
    out["id"] = site.id;
    out["name"] = site.name;
    out["host"] = site.host;
    out["port"] = site.port;
    out["user"] = site.user;
    out["protocol"] = protocol_text(site.protocol);
    out["keyPath"] = or_null(site.key_path);
    out["acceptInvalidCerts"] = site.accept_invalid_certs;
    out["passive"] = site.passive;
    out["remoteDir"] = or_null(site.remote_dir);
    out["localDir"] = or_null(site.local_dir);
    out["savePassword"] = site.save_password;
    return out;
}

Json sites_json(const std::vector<Site>& sites) {
    Json out = Json::array();
    for (const auto& site : sites) out.push_back(site_json(site));
    return out;
}

std::string sites_file_text(const std::vector<Site>& sites) {
    // Texts come from decoded JSON and are valid UTF-8; replace rather than throw if not.
    return sites_json(sites).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<std::filesystem::path> sites_path(const ShellPort& shell) {
    auto dir = TRY(shell.app_data_dir());
    return dir / "sites.json";
}

std::filesystem::path sites_lock_path(const std::filesystem::path& path) {
    std::filesystem::path lock = path;
    lock += ".lock";
    return lock;
}

Result<std::vector<Site>> load_sites_from(const std::filesystem::path& path) {
    auto read = [&]() -> Result<std::vector<Site>> {
        WholeFile file = TRY(read_whole_file(path, kJsonTextLimit, too_large_text()));
        if (file.missing) return std::vector<Site>{};
        return parse_sites_text(file.text);
    };
    auto sites = read();
    if (!sites) {
        if (auto kept = unreadable_keep_path(path))
            return fail(sites.error() + "; the next save keeps this file as " + kept->string());
    }
    return sites;
}

Result<std::vector<Site>> parse_sites_text(std::string_view text) {
    if (text.size() > kJsonTextLimit) return fail(too_large_text());
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    std::vector<Site> sites;
    TRY_VOID(decode_text(text, [&](const JsonDecoder& d, const JsonNode* root) -> Decoded<void> {
        sites = TRY(decode_sites(d, root));
        return {};
    }));
    return sites;
}

std::vector<std::string> passwords_to_remove(const std::vector<Site>& previous, const std::vector<Site>& sites,
                                             const std::vector<std::string>& pending) {
    // One pass over each list: a site keeps its password when any copy of its id in the
    // new list still saves it.
    std::unordered_set<std::string_view> keeping;
    keeping.reserve(sites.size());
    for (const Site& site : sites)
        if (site.save_password) keeping.insert(site.id);
    std::vector<std::string> out;
    std::unordered_set<std::string_view> taken;
    auto add = [&](const std::string& id) {
        if (!keeping.contains(id) && taken.insert(id).second) out.push_back(id);
    };
    // Only what this list itself stored: a site that never kept its password here has no
    // item of ours, and one of the same id may be another data folder's.
    for (const Site& old : previous)
        if (old.save_password) add(old.id);
    for (const std::string& id : pending) add(id);
    return out;
}

Status save_sites_to(const std::filesystem::path& path, const std::vector<Site>& sites,
                     const KeychainCleanup& cleanup) {
    TRY_VOID(make_dirs(path.parent_path().string()));
    FileLock hold = TRY(lock_file(sites_lock_path(path)));

    // A previous list that cannot be read counts as empty: a damaged file never blocks
    // saving, and is kept beside the new one.
    auto loaded = load_sites_from(path);
    if (!loaded) TRY_VOID(keep_unreadable_file(path));
    std::vector<Site> previous = loaded ? std::move(*loaded) : std::vector<Site>{};

    // On disk before the list lets the passwords go: a save cut short after the list
    // is replaced leaves their ids for the next save. A record that cannot be read is
    // replaced by this save's.
    const std::filesystem::path record = password_record_path(path);
    std::vector<std::string> pending = read_password_record(record).value_or(std::vector<std::string>{});
    std::vector<std::string> remove = passwords_to_remove(previous, sites, pending);
    if (remove != pending) TRY_VOID(write_password_record(record, remove));

    TRY_VOID(replace_file_durably(path, sites_file_text(sites)));

    if (!cleanup || remove.empty()) return {};
    std::size_t gone = 0;
    Status answer;
    for (; gone < remove.size(); ++gone) {
        answer = cleanup(remove[gone]);
        if (!answer) break;
    }
    Status recorded = write_password_record(record, {remove.begin() + static_cast<std::ptrdiff_t>(gone), remove.end()});
    if (!answer) return answer;
    return recorded;
}

Result<std::vector<Site>> load_sites(const ShellPort& shell) { return load_sites_from(TRY(sites_path(shell))); }

Status save_sites(const ShellPort& shell, const std::vector<Site>& sites, const KeychainCleanup& cleanup) {
    return save_sites_to(TRY(sites_path(shell)), sites, cleanup);
}

}  // namespace tarrow
