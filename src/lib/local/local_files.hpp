#pragma once
// The local file commands' blocking steps and the two path helpers. Errors are the
// system's error text ("{message} (os error {n})"); a listing that cannot be opened
// is prefixed with the path as given.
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
// does not tell are read at once, as are the first `eager` entries in order.
class LocalListing {
public:
    const Listing& listing() const { return listing_; }
    std::size_t size() const { return listing_.entries.size(); }
    // Reads entry `i`'s metadata if it was not read yet; false when the entry is gone (a
    // listing leaves it out). Entries are read in order, so the folder closes after the last.
    bool read(std::size_t i);
    // Everything read, the entries gone left out.
    Listing finish() &&;

private:
    friend Result<LocalListing> local_list_open(const std::string& path, std::size_t eager);
    enum class State : unsigned char { unread, read, gone };
    struct CloseDir {
        void operator()(void* dir) const;
    };
    Listing listing_;
    std::vector<State> state_;
    std::vector<std::string> raw_;  // a name's own bytes where the page's were repaired, else empty
    std::size_t unread_ = 0;
    std::unique_ptr<void, CloseDir> dir_;  // open while entries wait to be read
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
