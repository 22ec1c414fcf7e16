#include "lib/local/local_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "remote/listing_order.hpp"
#include "remote/capped_text.hpp"
#include "remote/name_bytes.hpp"
#include "remote/os_error.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string errno_text() { return os_error_text(errno); }

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::optional<std::int64_t> modified_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return std::nullopt;  // before 1970
    // Some file systems (tmpfs) keep times too far ahead for milliseconds in 64 bits.
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), 1000, &ms) ||
        __builtin_add_overflow(ms, st.st_mtim.tv_nsec / 1000000, &ms))
        return std::nullopt;
    return ms;
}

Status remove_tree_at(int parent_fd, const char* name);

// Removes everything inside the open folder `fd`, depth first, links as links.
Status empty_folder(int fd) {
    int dup_fd = dup(fd);
    if (dup_fd < 0) return fail(errno_text());
    DirHandle dir(fdopendir(dup_fd));
    if (!dir) {
        int err = errno;
        close(dup_fd);
        return fail(os_error_text(err));
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    if (errno != 0) return fail(errno_text());
    for (const auto& name : names) TRY_VOID(remove_tree_at(fd, name.c_str()));
    return {};
}

Status remove_tree_at(int parent_fd, const char* name) {
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text());
    if (S_ISDIR(st.st_mode)) {
        int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno_text());
        Status inner = empty_folder(fd);
        close(fd);
        TRY_VOID(std::move(inner));
        if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) return fail(errno_text());
        return {};
    }
    if (unlinkat(parent_fd, name, 0) != 0) return fail(errno_text());
    return {};
}

}  // namespace

Status check_no_nul(const std::string& path) {
    if (has_nul(path)) return fail(capped(path) + ": " + kNulInPath);
    return {};
}

namespace {

// The entry's kind, size and time from its metadata: links are followed, and a link
// whose target cannot be read shows as the link itself. False when neither can be read.
bool read_entry(int fd, const std::string& name, ListEntry& item) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, 0) != 0 && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        item.kind = EntryKind::dir;
        item.size = 0;
    } else {
        item.kind = S_ISLNK(st.st_mode) ? EntryKind::link : EntryKind::file;
        item.size = static_cast<std::uint64_t>(st.st_size);
    }
    item.modified = modified_ms(st);
    return true;
}

enum class EntryState : unsigned char { unread, read, gone };

}  // namespace

struct LocalListing::Folder {
    Listing listing;
    std::vector<EntryState> state;
    std::vector<std::string> raw;  // a name's own bytes where the page's were repaired, else empty
    DirHandle dir;                 // open while entries wait to be read
    std::size_t unread = 0;
    std::size_t bytes = 0;
};

LocalListing::LocalListing() : folder_(std::make_unique<Folder>()) {}
LocalListing::LocalListing(LocalListing&&) noexcept = default;
LocalListing& LocalListing::operator=(LocalListing&&) noexcept = default;
LocalListing::~LocalListing() = default;

const Listing& LocalListing::listing() const { return folder_->listing; }

std::size_t LocalListing::held_bytes() const { return folder_->bytes; }

bool LocalListing::read(std::size_t i) {
    Folder& folder = *folder_;
    if (folder.state[i] == EntryState::unread) {
        ListEntry& item = folder.listing.entries[i];
        const std::string& name = folder.raw[i].empty() ? item.name : folder.raw[i];
        folder.state[i] = read_entry(dirfd(folder.dir.get()), name, item) ? EntryState::read : EntryState::gone;
        if (--folder.unread == 0) folder.dir.reset();
    }
    return folder.state[i] == EntryState::read;
}

Listing LocalListing::finish() && {
    Folder& folder = *folder_;
    const std::size_t n = folder.state.size();
    std::vector<ListEntry> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (read(i)) kept.push_back(std::move(folder.listing.entries[i]));
    folder.listing.entries = std::move(kept);
    return std::move(folder.listing);
}

Result<LocalListing> local_list_open(const std::string& path) {
    TRY_VOID(check_no_nul(path));
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(capped(path) + ": " + errno_text());
    DirHandle dir(fdopendir(fd));
    if (!dir) {
        int err = errno;
        close(fd);
        return fail(capped(path) + ": " + os_error_text(err));
    }
    std::string prefix = path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string prefix_text = repair_utf8(prefix);

    Listing listing;
    listing.path = path;
    listing.parent = local_parent(path);
    std::vector<EntryState> states;
    std::vector<std::string> raws;
    // A read error part-way ends the listing with what was read so far.
    while (dirent* entry = readdir(dir.get())) {
        std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        ListEntry item;
        // A name that is not UTF-8 is shown repaired, and its path marked so that it
        // reaches no file: the repaired text may be another entry's real name.
        if (is_valid_utf8(raw)) {
            item.name.assign(raw);
        } else {
            item.name = repair_utf8(raw);
            item.name_repaired = true;
        }
        // The folder's own word on the kind places most entries; a link is placed by
        // what it points to, so it is read now, as is a name of unknown kind.
        const unsigned char type = entry->d_type;
        const bool placed = type != DT_LNK && type != DT_UNKNOWN;
        if (placed)
            item.kind = type == DT_DIR ? EntryKind::dir : EntryKind::file;
        else if (!read_entry(fd, std::string(raw), item))
            continue;  // vanished, or no metadata at all: left out
        if (item.name_repaired)
            item.path = prefix_text + marked_path(raw);
        else
            item.path = prefix_text + item.name;
        raws.push_back(item.name_repaired ? std::string(raw) : std::string());
        states.push_back(placed ? EntryState::unread : EntryState::read);
        listing.entries.push_back(std::move(item));
    }

    LocalListing out;
    LocalListing::Folder& folder = *out.folder_;
    const std::vector<std::size_t> order = listing_order(listing.entries);
    folder.listing.path = std::move(listing.path);
    folder.listing.parent = std::move(listing.parent);
    folder.listing.entries.reserve(order.size());
    folder.state.reserve(order.size());
    folder.raw.reserve(order.size());
    folder.bytes = order.size() * (sizeof(ListEntry) + sizeof(EntryState) + sizeof(std::string));
    for (std::size_t i : order) {
        ListEntry& item = folder.listing.entries.emplace_back(std::move(listing.entries[i]));
        folder.state.push_back(states[i]);
        folder.raw.push_back(std::move(raws[i]));
        folder.unread += states[i] == EntryState::unread ? 1 : 0;
        folder.bytes += item.name.capacity() + item.path.capacity() + folder.raw.back().capacity();
    }
    if (folder.unread > 0) folder.dir = std::move(dir);
    return out;
}

Result<Listing> local_list_blocking(const std::string& path) {
    return TRY(local_list_open(path)).finish();
}

Status local_mkdir_blocking(const std::string& path) {
    if (has_nul(path)) return fail(kNulInPath);
    if (mkdir(path.c_str(), 0777) != 0) return fail(errno_text());
    return {};
}

Status local_delete_blocking(const std::string& path) {
    if (has_nul(path)) return fail(kNulInPath);
    return remove_tree_at(AT_FDCWD, path.c_str());
}

Status local_rename_blocking(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return fail(kNulInPath);
    if (rename(from.c_str(), to.c_str()) != 0) return fail(errno_text());
    return {};
}

std::string local_join(std::string_view dir, std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::string(name);
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> local_parent(std::string_view path) {
    // Components, ignoring repeated "/" and "." components.
    struct Part {
        std::size_t begin, end;
    };
    std::vector<Part> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t begin = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > begin) {
            std::string_view part = path.substr(begin, i - begin);
            // A leading "." stays (it is the current folder); others count for nothing.
            if (part == "." && begin != 0) continue;
            parts.push_back({begin, i});
        }
    }
    bool absolute = !path.empty() && path.front() == '/';
    if (parts.empty()) return std::nullopt;  // the root, or nothing at all
    std::size_t cut = parts.back().begin;
    // Drop the separators before the last component, and the "." components among
    // them (they count for nothing), but keep a root "/" and a leading ".".
    std::size_t end = cut;
    for (;;) {
        while (end > 0 && path[end - 1] == '/') --end;
        if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
            --end;
            continue;
        }
        break;
    }
    if (end == 0 && absolute) return std::string("/");
    return std::string(path.substr(0, end));
}

}  // namespace tarrow
