/*
 * Remembers listings by folder, keyed by the folder text that split_path cuts off, with its
 * closing slash. remember() stores a listing, the calls for the connection's own changes amend it,
 * and find() answers from it. A single name added to or removed from a folder that was never
 * listed is not recorded, since there is no listing to amend. Keys are compared as text, so two
 * spellings of one folder are two entries.
 */
#include "folder_contents.hpp"

#include <utility>

#include "name_bytes.hpp"

namespace tarrow {

PathParts split_path(const std::string& path) {
    // The slash stays with the folder, so folder plus name gives the path back: "/c" splits into
    // "/" and "c".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// For a link "/a/b/l" with target "../c/./d/" the whole text is "/a/b/../c/./d/"; ".." takes out
// "b", "." is skipped, and the result is "/a/c/d/".
std::string link_destination(const std::string& path, const std::string& target) {
    const bool absolute = target.starts_with('/');
    const std::string whole = absolute ? target : split_path(path).folder + target;
    // The parts are views into `whole`, which has to stay unchanged until they are joined.
    std::vector<std::string_view> parts;
    std::string_view rest = whole;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // A kept ".." is not taken out by the next one, so a relative "../../x" stays as it is and
        // does not shrink to "x".
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        if (part == ".." && whole.starts_with('/')) continue;
        parts.push_back(part);
    }
    std::string out = whole.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // A target that ends in "/" names a folder, and still does.
    if (!parts.empty() && (target.ends_with('/') || target.ends_with("/.") || target.ends_with("/.."))) out += '/';
    return out;
}

void FolderContents::remember(const std::string& folder, const std::vector<ListEntry>& entries, bool whole,
                              bool targets_asked) {
    std::map<std::string, ListedName> names;
    for (const ListEntry& entry : entries)
        names[entry_system_name(entry)] = ListedName{entry.kind, std::nullopt, entry.link_target};
    remember(folder, std::move(names), whole, targets_asked);
}

void FolderContents::remember(const std::string& folder, std::map<std::string, ListedName> names, bool whole,
                              bool targets_asked) {
    // Replaces everything known of the folder, earlier link targets included.
    folders_[folder] = Folder{std::move(names), whole, targets_asked};
}

void FolderContents::remember_targets(const std::string& folder, const std::vector<ListEntry>& entries) {
    auto known = folders_.find(folder);
    if (known == folders_.end()) return;
    known->second.targets_asked = true;
    for (const ListEntry& entry : entries) {
        // Taken only where both listings call the name a link, so a name that changed kind between
        // them keeps what the first one showed.
        if (entry.kind != EntryKind::link || !entry.link_target) continue;
        auto name = known->second.names.find(entry_system_name(entry));
        if (name != known->second.names.end() && name->second.kind == EntryKind::link)
            name->second.link_target = entry.link_target;
    }
}

FolderContents::Lookup FolderContents::find(const std::string& path) const {
    PathParts parts = split_path(path);
    auto folder = folders_.find(parts.folder);
    if (folder == folders_.end()) return {};
    // From here the folder counts as listed, even when the name is not found and the kind stays
    // empty.
    Lookup found{true, folder->second.whole, std::nullopt, std::nullopt, folder->second.targets_asked, std::nullopt};
    if (auto name = folder->second.names.find(parts.name); name != folder->second.names.end()) {
        found.kind = name->second.kind;
        found.link_target = name->second.link_target;
        found.permissions = name->second.permissions;
    }
    return found;
}

void FolderContents::added(const std::string& path, EntryKind kind) {
    PathParts parts = split_path(path);
    if (auto folder = folders_.find(parts.folder); folder != folders_.end())
        folder->second.names[parts.name] = ListedName{kind, std::nullopt, std::nullopt};
}

void FolderContents::removed(const std::string& path) {
    PathParts parts = split_path(path);
    if (auto folder = folders_.find(parts.folder); folder != folders_.end()) folder->second.names.erase(parts.name);
}

// After a success `to` is recorded as a plain file with unknown permissions, in place of any entry
// it had. After a failure both folders' listings are dropped, since either name may or may not be
// there.
void FolderContents::moved(const std::string& from, const std::string& to, bool done) {
    if (!done) {
        forget(from);
        forget(to);
        return;
    }
    removed(from);
    added(to, EntryKind::file);
}

void FolderContents::made_folder(const std::string& path) {
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    added(bare, EntryKind::dir);
    // An empty listing marked whole lets find() say that a name is absent from the new folder
    // without a listing from the server. The key needs its closing slash to match split_path:
    // "/a/n" is stored under "/a/n/".
    folders_[bare + "/"] = Folder{{}, true, true};
}

// Drops the listing that holds `path`, not one of `path` itself: for "/a/b" that is "/a/", while
// "/a/b/" stays.
void FolderContents::forget(const std::string& path) { folders_.erase(split_path(path).folder); }

}  // namespace tarrow
