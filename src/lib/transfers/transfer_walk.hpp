#pragma once
// The folder walks of folder transfers: what to send from a local tree, what to fetch
// from a remote one. Both run before any data moves, so totals are known up front.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "remote/remote.hpp"
#include "remote/result.hpp"

namespace tarrow {

struct TreeFile {
    std::string local_path;  // as the file system has it (uploads) or as built (downloads)
    std::string remote_path;
    std::uint64_t size = 0;
    // Downloads only: the folders below the chosen local folder that lead to the file,
    // and its name there; the download reopens them one by one without following links.
    std::vector<std::string> local_dirs;
    std::string local_name;
};

// A folder of a local tree: how deep below the chosen folder (1 for the folders in it)
// and its name. Paths are not kept: a deep tree's would repeat their common start once
// per folder.
struct TreeFolder {
    std::size_t depth = 0;
    std::string name;
};

// Calls `each` with the path of every folder of `folders`, in order, below `root`.
void for_each_folder_path(const std::string& root, const std::vector<TreeFolder>& folders,
                          const std::function<void(const std::string&)>& each);

// Walks the local folder `local_dir` depth first in the file system's order, links
// followed, appending every folder below it to `folders` (a folder before the ones
// inside it) and every regular file to `files`, with its path below `remote_dir`. It
// holds a few folders open whatever the depth. An entry it cannot read fails the walk
// with "{path}: {error}"; anything but a folder or a regular file (a pipe, device or
// socket) with "{path}: not a regular file". A link that leads back to a folder above
// it would make the walk endless; it fails the walk instead.
Status collect_local_tree(const std::string& local_dir, const std::string& remote_dir,
                          std::vector<TreeFolder>& folders, std::vector<TreeFile>& files);

// Creates `local_dir` (and what is missing above it), then walks `remote_dir` in listing
// order, creating each local folder before listing its remote one and appending every
// non-folder entry to `files`. A name that could point elsewhere ("..", "a/b", ...) or a
// symbolic link in place of a local folder fails the walk.
Status collect_remote_tree(Remote& remote, const std::string& remote_dir, const std::string& local_dir,
                           std::vector<TreeFile>& files);

// A local path joined with one more name, with a single "/" between them.
std::string join_local(const std::string& dir, const std::string& name);

}  // namespace tarrow
