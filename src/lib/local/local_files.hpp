#pragma once
// The local file commands' blocking steps and the path helpers. Errors name the path
// where the step stopped: "{path}: {message} (os error {n})".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote.hpp"
#include "remote/result.hpp"

namespace tarrow {

inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

// "{path}: file name contained an unexpected NUL byte" when `path` holds a NUL: the
// system would read the path only up to it and act on another file.
Status check_no_nul(const std::string& path);

// A local folder's entries, named and in the listing's order before the metadata of all
// of them is read: a reply can then be written while the rest is read. An entry's kind
// places it, and the folder tells the kind of most names; links and names whose kind it
// does not tell are read at once, the rest when they are asked for.
class LocalListing {
public:
    LocalListing();
    LocalListing(LocalListing&&) noexcept;
    LocalListing& operator=(LocalListing&&) noexcept;
    ~LocalListing();

    // The path, the parent and the entries in order; an entry's kind, size and time are
    // its own only once `read` has returned for it.
    const Listing& listing() const;
    std::size_t size() const { return listing().entries.size(); }
    // Entry `i`'s metadata, read now if it was not; false when the entry is gone (a
    // listing leaves it out).
    bool read(std::size_t i);
    // About how much memory the entries hold.
    std::size_t held_bytes() const;
    // Everything read, the entries gone left out.
    Listing finish() &&;

private:
    friend Result<LocalListing> local_list_open(const std::string& path);
    struct Folder;
    std::unique_ptr<Folder> folder_;
};

Result<LocalListing> local_list_open(const std::string& path);
Result<Listing> local_list_blocking(const std::string& path);
Status local_mkdir_blocking(const std::string& path);
// Removes a file, a link (not what it points to) or a folder with all it holds. A folder
// inside it on another file system (a mount point) is left with what it holds, and the
// delete fails naming it once the rest is gone.
Status local_delete_blocking(const std::string& path);
// Never replaces an entry: a taken `to` fails with "{to} already exists".
Status local_rename_blocking(const std::string& from, const std::string& to);

// `dir` + "/" + a name the user typed ("/" not doubled); a name that would lead out of
// `dir` or name it (check_typed_name) is refused.
Result<std::string> local_join(std::string_view dir, std::string_view name);

// `dir` + "/" + `name` ("/" not doubled), for names known to be one component.
std::string local_join_unchecked(std::string_view dir, std::string_view name);

// The folder above a local path by its components; none for the root.
std::optional<std::string> local_parent(std::string_view path);

}  // namespace tarrow
