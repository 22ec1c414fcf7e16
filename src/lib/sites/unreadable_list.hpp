#pragma once
// A sites.json this version cannot read (a newer release's, a damaged one) is never
// lost: before a save replaces it, it is kept beside it under a name of its own.
#include <filesystem>
#include <optional>

#include "remote/result.hpp"

namespace tarrow {

// Where the file at `path` is (or will be) kept: "{name}.unreadable-{its modification
// time, UTC, as 20261218T061502Z}", with "-2", "-3", ... when another file already has
// that name. The load that fails and the save after it name the same place. None when
// nothing that a save could replace is at `path` (no file, or a folder).
std::optional<std::filesystem::path> unreadable_keep_path(const std::filesystem::path& path);

// Keeps the file at `path` under unreadable_keep_path as a second name of the same file
// (a copy where the file system has no such links), flushed with its folder. Nothing
// to keep is fine. Failure: "{path} could not be kept as {kept}: {reason}".
Status keep_unreadable_file(const std::filesystem::path& path);

}  // namespace tarrow
