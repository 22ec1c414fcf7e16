/*
 * Turns one raw name and its attributes into a ListEntry, taking only the fields whose flags are
 * set. The kind is settled before the size, which directories do not get.
 */
#include "sftp_list_entry.hpp"

#include "remote/name_bytes.hpp"
#include "remote/safe_name.hpp"

namespace tarrow {

namespace {
constexpr unsigned long kTypeMask = 0170000;
constexpr unsigned long kTypeLink = 0120000;
constexpr unsigned long kTypeDir = 0040000;
}  // namespace

std::optional<ListEntry> sftp_list_entry(const std::string& folder, std::string_view raw_name,
                                         const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    if (!is_safe_entry_name(raw_name)) return std::nullopt;
    ListEntry entry;
    name_entry(entry, folder, raw_name);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        // Drops the permission bits: 0040755 becomes 0040000, a directory. Other types keep the
        // default kind.
        unsigned long type = attrs.permissions & kTypeMask;
        if (type == kTypeLink)
            entry.kind = EntryKind::link;
        else if (type == kTypeDir)
            entry.kind = EntryKind::dir;
    }
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) && entry.kind != EntryKind::dir)
        entry.size = attrs.filesize;
    // Seconds become milliseconds, widened first so a 32-bit product cannot overflow; zero counts
    // as unknown.
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) && attrs.mtime != 0)
        entry.modified = static_cast<std::int64_t>(attrs.mtime) * 1000;
    return entry;
}

}  // namespace tarrow
