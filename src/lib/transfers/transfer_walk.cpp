#include "lib/transfers/transfer_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "lib/transfers/transfer_file.hpp"
#include "remote/capped_text.hpp"
#include "remote/name_bytes.hpp"
#include "remote/os_error.hpp"
#include "remote/safe_name.hpp"
#include "remote/utf8.hpp"

namespace tarrow {

std::string join_local(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct LocalFrame {
    DirHandle dir;
    std::string local;
    std::string remote;
    dev_t dev;
    ino_t ino;
};

Result<LocalFrame> open_local_frame(std::string local, std::string remote) {
    DIR* dir = ::opendir(local.c_str());
    if (!dir) return fail(os_error_text(errno));
    DirHandle handle(dir);
    struct stat st{};
    if (::fstat(::dirfd(dir), &st) != 0) return fail(os_error_text(errno));
    return LocalFrame{std::move(handle), std::move(local), std::move(remote), st.st_dev, st.st_ino};
}

}  // namespace

Status collect_local_tree(const std::string& local_dir, const std::string& remote_dir,
                          std::vector<std::string>& remote_dirs, std::vector<TreeFile>& files) {
    // An explicit stack keeps deep trees off the worker's small thread stack.
    std::vector<LocalFrame> stack;
    stack.push_back(TRY(open_local_frame(local_dir, remote_dir)));
    while (!stack.empty()) {
        LocalFrame& top = stack.back();
        errno = 0;
        const dirent* entry = ::readdir(top.dir.get());
        if (!entry) {
            if (errno != 0) return fail(os_error_text(errno));
            stack.pop_back();
            continue;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string local = join_local(top.local, name);
        // The name's own bytes on the server too: a repaired one could be another file's.
        std::string remote = entry_path(top.remote, name);
        struct stat st{};
        if (::stat(local.c_str(), &st) != 0) return fail(os_error_text(errno));
        if (!S_ISDIR(st.st_mode)) {
            // A pipe, device or socket has no contents to send; refusing it here, before
            // any remote folder is made, leaves nothing behind on the server.
            if (!S_ISREG(st.st_mode)) return fail(not_regular_file_error(local));
            TreeFile file;
            file.local_path = std::move(local);
            file.remote_path = std::move(remote);
            file.size = static_cast<std::uint64_t>(st.st_size);
            files.push_back(std::move(file));
            continue;
        }
        for (const LocalFrame& above : stack)
            if (above.dev == st.st_dev && above.ino == st.st_ino)
                return fail(fmt::format("{}: symbolic link loop: it leads back to the folder {}",
                                        capped(repair_utf8(local)), capped(repair_utf8(above.local))));
        remote_dirs.push_back(remote);
        stack.push_back(TRY(open_local_frame(std::move(local), std::move(remote))));
    }
    return {};
}

namespace {

struct RemoteFrame {
    Listing listing;
    std::size_t next = 0;
    UniqueFd dir;
    std::string local;
    std::vector<std::string> local_dirs;
};

}  // namespace

Status collect_remote_tree(Remote& remote, const std::string& remote_dir, const std::string& local_dir,
                           std::vector<TreeFile>& files) {
    // The chosen folder itself is the user's: links on the way to it are followed.
    TRY_VOID(make_dirs(local_dir));
    int root = ::open(local_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(os_error_text(errno));
    std::vector<RemoteFrame> stack;
    UniqueFd root_fd(root);
    stack.push_back(RemoteFrame{TRY(remote.list(remote_dir)), 0, std::move(root_fd), local_dir, {}});
    while (!stack.empty()) {
        RemoteFrame& top = stack.back();
        if (top.next == top.listing.entries.size()) {
            stack.pop_back();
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
        UniqueFd sub = TRY(open_child_dir(top.dir.get(), name, local));
        dirs.push_back(std::move(name));
        std::string sub_remote = entry_system_path(entry);
        // `top` may move once the stack grows; everything needed is copied out above.
        Listing listing = TRY(remote.list(sub_remote));
        stack.push_back(RemoteFrame{std::move(listing), 0, std::move(sub), std::move(local), std::move(dirs)});
    }
    return {};
}

}  // namespace tarrow
