#pragma once
// What an upload knows of the folders it writes into: the names one listing of each
// folder showed, kept up to date with what this connection itself creates, renames and
// removes there. Whether a target exists is read from here instead of asking the server
// per file (a round trip each, and on some FTP servers commands that fail on every new
// name, which they punish). Knowledge ends with the job (forget_all), and with anything
// this connection did there whose outcome is unknown (forget).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "remote.hpp"

namespace tarrow {

// The folder part of a path as it is sent ("/a/b/" of "/a/b/c", "" of "c") and its name.
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts split_path(const std::string& path);

// One name as a listing showed it: its kind, and its permission bits where the listing
// gave them.
struct ListedName {
    EntryKind kind = EntryKind::file;
    std::optional<std::uint32_t> permissions;
};

class FolderContents {
public:
    // Takes what one listing of `folder` showed; `whole` when no line was left out.
    void remember(const std::string& folder, const std::vector<ListEntry>& entries, bool whole);
    // The same from names already in their own bytes.
    void remember(const std::string& folder, std::map<std::string, ListedName> names, bool whole);

    // What the listing of `path`'s folder says of it. No kind means no entry of that
    // name, which tells that there is none only when the folder was listed whole.
    struct Lookup {
        bool listed = false;
        bool whole = false;
        std::optional<EntryKind> kind;
        std::optional<std::uint32_t> permissions;
    };
    Lookup find(const std::string& path) const;

    // This connection made `path` (a file or a folder), or removed it.
    void added(const std::string& path, EntryKind kind);
    void removed(const std::string& path);
    // This connection renamed the file `from` to `to`; where that failed (`done` false),
    // what either folder holds now is not known.
    void moved(const std::string& from, const std::string& to, bool done);
    // This connection made the folder `path`: it is there, and empty.
    void made_folder(const std::string& path);
    // What happened to `path`'s folder is not known: it is listed again when asked.
    void forget(const std::string& path);
    void forget_all() { folders_.clear(); }

private:
    struct Folder {
        std::map<std::string, ListedName> names;  // the names' own bytes
        bool whole = false;
    };
    std::map<std::string, Folder> folders_;
};

}  // namespace tarrow
