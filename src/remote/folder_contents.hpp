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

// Where a link at `path` leads by its `target`: an absolute target as it is, a relative
// one from the link's folder, with "." and ".." taken out by the text alone (".." at
// the top stays at the top; at the start of a relative path it stays).
std::string link_destination(const std::string& path, const std::string& target);

// One name as a listing showed it: its kind, its permission bits where the listing gave
// them, and a link's target where the server told it.
struct ListedName {
    EntryKind kind = EntryKind::file;
    std::optional<std::uint32_t> permissions;
    std::optional<std::string> link_target;
};

class FolderContents {
public:
    // Takes what one listing of `folder` showed; `whole` when no line was left out;
    // `targets_asked` when the listing's form tells where links lead (where the server
    // will).
    void remember(const std::string& folder, const std::vector<ListEntry>& entries, bool whole,
                  bool targets_asked = true);
    // The same from names already in their own bytes.
    void remember(const std::string& folder, std::map<std::string, ListedName> names, bool whole,
                  bool targets_asked = true);
    // Takes the link targets a second listing of `folder`, in a form that tells them,
    // showed for the links the first one had; the rest of it is not taken. The targets
    // count as asked for from then on, also when that listing failed (no entries).
    void remember_targets(const std::string& folder, const std::vector<ListEntry>& entries);

    // What the listing of `path`'s folder says of it. No kind means no entry of that
    // name, which tells that there is none only when the folder was listed whole.
    struct Lookup {
        bool listed = false;
        bool whole = false;
        std::optional<EntryKind> kind;
        std::optional<std::string> link_target;  // a link's, where the server told it
        bool targets_asked = false;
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
        bool targets_asked = false;
    };
    std::map<std::string, Folder> folders_;
};

}  // namespace tarrow
