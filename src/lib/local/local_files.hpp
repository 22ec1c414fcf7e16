#pragma once
// The local file commands' blocking steps and the two path helpers. Errors are the
// system's error text ("{message} (os error {n})"); a listing that cannot be opened
// is prefixed with the path as given.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
// does not tell are read at once, as are the first `eager` entries in order. The rest
// are read by a thread of their own, in order, from the first time one is asked for, so
// that reading them and writing the reply go on side by side.
class LocalListing {
public:
    LocalListing();
    LocalListing(LocalListing&&) noexcept;
    // Not assignable: the reader must stop before the entries it reads go.
    LocalListing& operator=(LocalListing&&) = delete;
    ~LocalListing();

    // The path, the parent and the entries in order; an entry's kind, size and time are
    // its own only once `read` has returned for it.
    const Listing& listing() const;
    std::size_t size() const { return listing().entries.size(); }
    // Entry `i`'s metadata, read or waited for; false when the entry is gone (a listing
    // leaves it out).
    bool read(std::size_t i);
    // Everything read, the entries gone left out.
    Listing finish() &&;

private:
    friend Result<LocalListing> local_list_open(const std::string& path, std::size_t eager);
    struct Folder;
    std::unique_ptr<Folder> folder_;  // on the heap: a move leaves it where the reader reads
    std::jthread reader_;             // declared last: stopped and joined first
};

Result<LocalListing> local_list_open(const std::string& path, std::size_t eager);
Result<Listing> local_list_blocking(const std::string& path);
Status local_mkdir_blocking(const std::string& path);
Status local_delete_blocking(const std::string& path);
Status local_rename_blocking(const std::string& from, const std::string& to);

// `name` alone when it is absolute, else `dir` + "/" + `name` ("/" not doubled).
std::string local_join(std::string_view dir, std::string_view name);

// The folder above a local path by its components; none for the root.
std::optional<std::string> local_parent(std::string_view path);

}  // namespace tarrow
