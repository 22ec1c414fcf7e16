#include "remote.hpp"

#include "conn_params.hpp"
#include "name_bytes.hpp"
#include "safe_name.hpp"

namespace tarrow {

const char* entry_kind_text(EntryKind kind) {
    switch (kind) {
        case EntryKind::dir: return "dir";
        case EntryKind::link: return "link";
        case EntryKind::file: break;
    }
    return "file";
}

const char* protocol_text(Protocol protocol) {
    switch (protocol) {
        case Protocol::ftps: return "ftps";
        case Protocol::sftp: return "sftp";
        case Protocol::ftp: break;
    }
    return "ftp";
}

std::string entry_path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

Status Remote::remove_tree(const std::string& path) {
    Listing listing = TRY(list(path));
    for (const ListEntry& entry : listing.entries) {
        // A hostile listing must not walk us out of the folder being removed.
        TRY_VOID(check_entry_name(entry_system_name(entry)));
        // The entry's own bytes: a repaired name could be another entry's.
        const std::string child = entry_system_path(entry);
        if (entry.kind == EntryKind::dir)
            TRY_VOID(remove_tree(child));
        else
            TRY_VOID(delete_file(child));
    }
    return remove_dir(path);
}

}  // namespace tarrow
