#pragma once
// The local file commands' blocking steps and the two path helpers. Errors are the
// system's error text ("{message} (os error {n})"); a listing that cannot be opened
// is prefixed with the path as given.
#include <optional>
#include <string>
#include <string_view>

#include "remote/remote.hpp"
#include "remote/result.hpp"

namespace tarrow {

inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

// "{path}: file name contained an unexpected NUL byte" when `path` holds a NUL: the
// system would read the path only up to it and act on another file.
Status check_no_nul(const std::string& path);

Result<Listing> local_list_blocking(const std::string& path);
Status local_mkdir_blocking(const std::string& path);
Status local_delete_blocking(const std::string& path);
Status local_rename_blocking(const std::string& from, const std::string& to);

// `name` alone when it is absolute, else `dir` + "/" + `name` ("/" not doubled).
std::string local_join(std::string_view dir, std::string_view name);

// The folder above a local path by its components; none for the root.
std::optional<std::string> local_parent(std::string_view path);

}  // namespace tarrow
