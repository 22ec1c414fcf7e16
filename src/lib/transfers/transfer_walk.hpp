#pragma once
// The folder walks of folder transfers: what to send from a local tree, what to fetch
// from a remote one. Both run before any data moves, so totals are known up front.
#include <cstdint>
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

// Walks the local folder `local_dir` depth first in the file system's order, links
// followed, appending every folder's remote path to `remote_dirs` (a folder before the
// ones inside it) and every regular file to `files`. Anything else (a pipe, device or
// socket) fails the walk with "{path}: not a regular file". A link that leads back to
// a folder above it would make the walk endless; it fails the walk instead.
Status collect_local_tree(const std::string& local_dir, const std::string& remote_dir,
                          std::vector<std::string>& remote_dirs, std::vector<TreeFile>& files);

// Creates `local_dir` (and what is missing above it), then walks `remote_dir` in listing
// order, creating each local folder before listing its remote one and appending every
// non-folder entry to `files`. A name that could point elsewhere ("..", "a/b", ...) or a
// symbolic link in place of a local folder fails the walk.
Status collect_remote_tree(Remote& remote, const std::string& remote_dir, const std::string& local_dir,
                           std::vector<TreeFile>& files);

// A local path joined with one more name, with a single "/" between them.
std::string join_local(const std::string& dir, const std::string& name);

}  // namespace tarrow
