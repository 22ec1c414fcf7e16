#include "lib/local/local_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "lib/local/folder_steps.hpp"
#include "remote/listing_order.hpp"
#include "remote/capped_text.hpp"
#include "remote/name_bytes.hpp"
#include "remote/os_error.hpp"
#include "remote/safe_name.hpp"
#include "remote/unique_fd.hpp"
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
    TRY_VOID(check_no_nul(path));
    if (mkdir(path.c_str(), 0777) != 0) return fail(path_error(path, errno));
    return {};
}

namespace {

// One folder of a delete: its name in the folder above (the path as given for the first),
// its identity, and the names in it still to remove.
struct DeleteFrame {
    std::string name;
    struct stat st;
    std::vector<std::string> names;
    std::size_t next = 0;
    bool keeps = false;  // something in it was left, so it stays too
};

std::string frame_path(const std::vector<DeleteFrame>& stack, std::string_view last = {}) {
    std::string path;
    for (const DeleteFrame& frame : stack) path = local_join_unchecked(path, frame.name);
    return last.empty() ? path : local_join_unchecked(path, last);
}

// Removes the folder `path` and everything in it, depth first, links as links. Only this
// folder's own and the folder above it are open at any time, so no depth runs out of
// descriptors or stack. A folder on another file system (a mount point) is left with all
// it holds; the rest goes, and the delete then fails naming the first one left.
Status remove_folder(const std::string& path, const struct stat& root) {
    int root_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0) return fail(path_error(path, errno));
    UniqueFd current(root_fd);
    std::vector<DeleteFrame> stack;
    auto names = folder_names(current.get());
    if (!names) return fail(capped(path) + ": " + names.error());
    stack.push_back(DeleteFrame{path, root, std::move(*names)});
    std::optional<std::string> left;
    while (true) {
        DeleteFrame& top = stack.back();
        if (top.next < top.names.size()) {
            const std::string& name = top.names[top.next++];
            struct stat st{};
            if (fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone already
                return fail(path_error(frame_path(stack, name), errno));
            }
            if (!S_ISDIR(st.st_mode)) {
                if (unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                    return fail(path_error(frame_path(stack, name), errno));
                continue;
            }
            if (st.st_dev != root.st_dev) {
                if (!left) left = frame_path(stack, name);
                top.keeps = true;
                continue;
            }
            int fd = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return fail(path_error(frame_path(stack, name), errno));
            UniqueFd child(fd);
            struct stat opened{};
            // What was looked at is what was opened: another folder put in its place
            // (a mount made meanwhile) is not entered.
            if (fstat(fd, &opened) != 0) return fail(path_error(frame_path(stack, name), errno));
            if (opened.st_dev != root.st_dev) {
                if (!left) left = frame_path(stack, name);
                top.keeps = true;
                continue;
            }
            auto inside = folder_names(fd);
            if (!inside) return fail(capped(frame_path(stack, name)) + ": " + inside.error());
            stack.push_back(DeleteFrame{name, opened, std::move(*inside)});
            current = std::move(child);
            continue;
        }
        if (stack.size() == 1) break;
        DeleteFrame done = std::move(stack.back());
        stack.pop_back();
        auto above = open_folder_above(current.get(), stack.back().st);
        if (!above) return fail(capped(frame_path(stack)) + ": " + above.error());
        current = std::move(*above);
        if (done.keeps) {
            stack.back().keeps = true;
            continue;
        }
        if (unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return fail(path_error(frame_path(stack, done.name), errno));
    }
    current = UniqueFd();
    if (left) return fail(fmt::format("{} is on another file system; it and what it holds were left", capped(*left)));
    if (rmdir(path.c_str()) != 0) return fail(path_error(path, errno));
    return {};
}

}  // namespace

Status local_delete_blocking(const std::string& path) {
    TRY_VOID(check_no_nul(path));
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return fail(path_error(path, errno));
    if (S_ISDIR(st.st_mode)) return remove_folder(path, st);
    if (unlink(path.c_str()) != 0) return fail(path_error(path, errno));
    return {};
}

Status local_rename_blocking(const std::string& from, const std::string& to) {
    TRY_VOID(check_no_nul(from));
    TRY_VOID(check_no_nul(to));
    const std::string taken = capped(to) + " already exists";
    // Never over another entry: the kernel refuses a taken name in the same step.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems that refuse the flag (some network and FUSE ones): the name is
        // looked at first, so only an entry made between the look and the rename is replaced.
        struct stat st{};
        if (lstat(to.c_str(), &st) == 0) return fail(taken);
        if (rename(from.c_str(), to.c_str()) == 0) return {};
        err = errno;
    }
    if (err == EEXIST) return fail(taken);
    // The error is the source's when it cannot be reached, else the destination's.
    struct stat st{};
    if (lstat(from.c_str(), &st) != 0) return fail(path_error(from, errno));
    return fail(path_error(to, err));
}

Result<std::string> local_join(std::string_view dir, std::string_view name) {
    TRY_VOID(check_typed_name(name));
    return local_join_unchecked(dir, name);
}

std::string local_join_unchecked(std::string_view dir, std::string_view name) {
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
