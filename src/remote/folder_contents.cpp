#include "folder_contents.hpp"

#include <utility>

#include "name_bytes.hpp"

namespace tarrow {

PathParts split_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void FolderContents::remember(const std::string& folder, const std::vector<ListEntry>& entries, bool whole) {
    std::map<std::string, ListedName> names;
    for (const ListEntry& entry : entries) names[entry_system_name(entry)] = ListedName{entry.kind, std::nullopt};
    remember(folder, std::move(names), whole);
}

void FolderContents::remember(const std::string& folder, std::map<std::string, ListedName> names, bool whole) {
    folders_[folder] = Folder{std::move(names), whole};
}

FolderContents::Lookup FolderContents::find(const std::string& path) const {
    PathParts parts = split_path(path);
    auto folder = folders_.find(parts.folder);
    if (folder == folders_.end()) return {};
    Lookup found{true, folder->second.whole, std::nullopt, std::nullopt};
    if (auto name = folder->second.names.find(parts.name); name != folder->second.names.end()) {
        found.kind = name->second.kind;
        found.permissions = name->second.permissions;
    }
    return found;
}

void FolderContents::added(const std::string& path, EntryKind kind) {
    PathParts parts = split_path(path);
    if (auto folder = folders_.find(parts.folder); folder != folders_.end())
        folder->second.names[parts.name] = ListedName{kind, std::nullopt};
}

void FolderContents::removed(const std::string& path) {
    PathParts parts = split_path(path);
    if (auto folder = folders_.find(parts.folder); folder != folders_.end()) folder->second.names.erase(parts.name);
}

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
    folders_[bare + "/"] = Folder{{}, true};
}

void FolderContents::forget(const std::string& path) { folders_.erase(split_path(path).folder); }

}  // namespace tarrow
