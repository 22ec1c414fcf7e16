/*
 * Keeps the ids of pending password removals as a JSON array on disk. Reading turns a missing file
 * into an empty list and writing an empty list deletes the file, so no file means nothing is
 * pending.
 */
#include "lib/sites/password_record.hpp"

#include <unistd.h>

#include <cerrno>

#include "json/json_decode.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"
#include "remote/durable_file.hpp"
#include "remote/os_error.hpp"

namespace tarrow {

std::filesystem::path password_record_path(const std::filesystem::path& sites_file) {
    return sites_file.parent_path() / "password-removals.json";
}

Result<std::vector<std::string>> read_password_record(const std::filesystem::path& path) {
    WholeFile file = TRY(read_whole_file(path, kJsonTextLimit, "the password record is larger than " + std::string(kJsonTextLimitText)));
    std::vector<std::string> ids;
    if (file.missing) return ids;
    // One item that is not a text fails the whole read; ids gathered before it are not returned.
    TRY_VOID(decode_text(file.text, [&](const JsonDecoder& d, const JsonNode* root) -> Decoded<void> {
        return d.list(root, [&](const JsonNode* item) -> Decoded<void> {
            auto id = d.text(item);
            if (!id) return std::unexpected(id.error());
            ids.push_back(std::move(*id));
            return {};
        });
    }));
    return ids;
}

Status write_password_record(const std::filesystem::path& path, const std::vector<std::string>& ids) {
    if (ids.empty()) {
        // ENOENT is success here: the record is already gone, which is the wanted state.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
        sync_folder(path.parent_path());
        return {};
    }
    Json list = Json::array();
    for (const std::string& id : ids) list.push_back(id);
    // Invalid UTF-8 in an id is written as U+FFFD; the default handler would throw.
    return replace_file_durably(path, list.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tarrow
