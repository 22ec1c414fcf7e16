#include "lib/transfers/transfer_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "lib/local/folder_steps.hpp"
#include "lib/transfers/transfer_file.hpp"
#include "remote/capped_text.hpp"
#include "remote/name_bytes.hpp"
#include "remote/os_error.hpp"
#include "remote/safe_name.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

namespace {

// `path` + "/" + `name` in place, "/" not doubled: what join_local and entry_path give.
void append_name(std::string& path, const std::string& name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
}

}  // namespace

std::string join_local(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

void for_each_folder_path(const std::string& root, const std::vector<TreeFolder>& folders,
                          const std::function<void(const std::string&)>& each) {
    // The paths in walk order share their start with the one before: each is the last
    // path at its parent's length, plus its name.
    std::string path = root;
    std::vector<std::size_t> lengths{root.size()};
    for (const TreeFolder& folder : folders) {
        lengths.resize(folder.depth);
        path.resize(lengths.back());
        append_name(path, folder.name);
        lengths.push_back(path.size());
        each(path);
    }
}

namespace {

// One folder of a local walk: its name in the folder above, its identity, the names in
// it still to visit, and the lengths of the two paths before its name was added.
struct LocalFrame {
    std::string name;
    struct stat st;
    std::vector<std::string> names;
    std::size_t next = 0;
    std::size_t local_len = 0;
    std::size_t remote_len = 0;
    bool via_link = false;
};

// Opens the walk's folder at the top of `stack` from `root` again, name by name, links
// followed as the walk followed them: the way back up from a folder reached through a
// link is not its "..".
Result<UniqueFd> reopen_from_root(const std::string& root, const std::vector<LocalFrame>& stack) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    UniqueFd current(fd);
    for (std::size_t i = 1; i < stack.size(); ++i) {
        int next = ::openat(current.get(), stack[i].name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return fail(os_error_text(errno));
        current = UniqueFd(next);
    }
    struct stat st{};
    if (::fstat(current.get(), &st) != 0) return fail(os_error_text(errno));
    if (st.st_dev != stack.back().st.st_dev || st.st_ino != stack.back().st.st_ino)
        return fail("the folder was moved while it was being walked");
    return current;
}

}  // namespace

Status collect_local_tree(const std::string& local_dir, const std::string& remote_dir,
                          std::vector<TreeFolder>& folders, std::vector<TreeFile>& files) {
    // An explicit stack keeps deep trees off the worker's small thread stack, and only
    // the folder being read is open: names are read at once, and the way back up is "..".
    int root_fd = ::open(local_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return fail(path_error(local_dir, errno));
    UniqueFd current(root_fd);
    struct stat root_st{};
    if (::fstat(root_fd, &root_st) != 0) return fail(path_error(local_dir, errno));
    auto root_names = folder_names(root_fd);
    if (!root_names) return fail(capped(local_dir) + ": " + root_names.error());
    std::string local = local_dir;
    std::string remote = remote_dir;
    std::vector<LocalFrame> stack;
    stack.push_back(LocalFrame{local_dir, root_st, std::move(*root_names)});
    std::size_t links_above = 0;  // frames on the stack entered through a link
    while (!stack.empty()) {
        LocalFrame& top = stack.back();
        if (top.next == top.names.size()) {
            LocalFrame done = std::move(top);
            stack.pop_back();
            links_above -= done.via_link ? 1 : 0;
            local.resize(done.local_len);
            remote.resize(done.remote_len);
            if (stack.empty()) break;
            auto above = done.via_link ? reopen_from_root(local_dir, stack)
                                       : open_folder_above(current.get(), stack.back().st);
            if (!above) return fail(capped(repair_utf8(local)) + ": " + above.error());
            current = std::move(*above);
            continue;
        }
        const std::string& name = top.names[top.next++];
        // The entry's path, made only when it is needed: copying a deep folder's whole
        // path for each entry would cost the square of the depth.
        auto path_of = [&local, &name] { return join_local(local, name); };
        struct stat st{};
        // Links followed: what a link points to is what the user sends.
        if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(path_error(repair_utf8(path_of()), errno));
        const bool via_link = S_ISLNK(st.st_mode);
        if (via_link && ::fstatat(current.get(), name.c_str(), &st, 0) != 0)
            return fail(path_error(repair_utf8(path_of()), errno));
        // The name's own bytes on the server too: a repaired one could be another file's.
        if (!S_ISDIR(st.st_mode)) {
            // A pipe, device or socket has no contents to send; refusing it here, before
            // any remote folder is made, leaves nothing behind on the server.
            if (!S_ISREG(st.st_mode)) return fail(not_regular_file_error(path_of()));
            TreeFile file;
            file.local_path = path_of();
            file.remote_path = entry_path(remote, name);
            file.size = static_cast<std::uint64_t>(st.st_size);
            files.push_back(std::move(file));
            continue;
        }
        // Only a link leads back up, and below one, a plain folder may too; a tree
        // without links is not searched for its folders (a deep one would cost the square
        // of its depth).
        if (via_link || links_above > 0) for (std::size_t i = 0; i < stack.size(); ++i) {
            if (stack[i].st.st_dev != st.st_dev || stack[i].st.st_ino != st.st_ino) continue;
            // A folder's path is the walk's path up to where the folder below it begins.
            const std::string above = i + 1 < stack.size() ? local.substr(0, stack[i + 1].local_len) : local;
            return fail(fmt::format("{}: symbolic link loop: it leads back to the folder {}",
                                    capped(repair_utf8(path_of())), capped(repair_utf8(above))));
        }
        int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(path_error(repair_utf8(path_of()), errno));
        UniqueFd child(fd);
        struct stat opened{};
        if (::fstat(fd, &opened) != 0) return fail(path_error(repair_utf8(path_of()), errno));
        auto names = folder_names(fd);
        if (!names) return fail(capped(repair_utf8(path_of())) + ": " + names.error());
        links_above += via_link ? 1 : 0;
        folders.push_back(TreeFolder{stack.size(), name});
        LocalFrame frame{name, opened, std::move(*names), 0, local.size(), remote.size(), via_link};
        append_name(local, name);
        append_name(remote, name);
        stack.push_back(std::move(frame));
        current = std::move(child);
    }
    return {};
}

namespace {

struct RemoteFrame {
    Listing listing;
    std::size_t next = 0;
    struct stat st;  // the local folder's identity, to come back up to it
    std::string local;
    std::vector<std::string> local_dirs;
};

// A folder's listing that names every entry it holds: one whose lines the client could
// not all read would let the folder be called done without them.
Result<Listing> whole_listing(Remote& remote, const std::string& path) {
    Listing listing = TRY(remote.list(path));
    if (listing.left_out > 0)
        return fail(fmt::format("{}: {} {} of the server's listing could not be read exactly; the folder cannot be "
                                "transferred whole",
                                capped(repair_utf8(path)), listing.left_out,
                                listing.left_out == 1 ? "line" : "lines"));
    return listing;
}

}  // namespace

Status collect_remote_tree(Remote& remote, const std::string& remote_dir, const std::string& local_dir,
                           std::vector<TreeFile>& files) {
    // The chosen folder itself is the user's: links on the way to it are followed.
    TRY_VOID(make_dirs(local_dir));
    int root = ::open(local_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(path_error(local_dir, errno));
    // Only the local folder of the listing being read is open; the way back up is its
    // "..", which is the folder above since none was entered through a link.
    UniqueFd current(root);
    struct stat root_st{};
    if (::fstat(root, &root_st) != 0) return fail(path_error(local_dir, errno));
    std::vector<RemoteFrame> stack;
    stack.push_back(RemoteFrame{TRY(whole_listing(remote, remote_dir)), 0, root_st, local_dir, {}});
    while (!stack.empty()) {
        RemoteFrame& top = stack.back();
        if (top.next == top.listing.entries.size()) {
            stack.pop_back();
            if (stack.empty()) break;
            auto above = open_folder_above(current.get(), stack.back().st);
            if (!above) return fail(capped(repair_utf8(stack.back().local)) + ": " + above.error());
            current = std::move(*above);
            continue;
        }
        const ListEntry& entry = top.listing.entries[top.next++];
        // Both sides by the name's own bytes, never its repaired text, which could be
        // another entry's name.
        std::string name = entry_system_name(entry);
        TRY_VOID(check_entry_name(name));
        std::string local = join_local(top.local, name);
        std::vector<std::string> dirs = top.local_dirs;
        if (entry.kind != EntryKind::dir) {
            TreeFile file;
            file.local_path = std::move(local);
            file.remote_path = entry_system_path(entry);
            file.size = entry.size;
            file.local_dirs = std::move(dirs);
            file.local_name = std::move(name);
            files.push_back(std::move(file));
            continue;
        }
        UniqueFd sub = TRY(open_child_dir(current.get(), name, local));
        struct stat sub_st{};
        if (::fstat(sub.get(), &sub_st) != 0) return fail(path_error(local, errno));
        dirs.push_back(std::move(name));
        std::string sub_remote = entry_system_path(entry);
        // `top` may move once the stack grows; everything needed is copied out above.
        Listing listing = TRY(whole_listing(remote, sub_remote));
        stack.push_back(RemoteFrame{std::move(listing), 0, sub_st, std::move(local), std::move(dirs)});
        current = std::move(sub);
    }
    return {};
}

}  // namespace tarrow
