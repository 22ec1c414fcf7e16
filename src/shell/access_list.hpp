#pragma once
// Which of the shell's own operations a page may call. Operations are named
// "<area>:<operation>" (e.g. "window:set_theme"); the eighteen commands are not
// shell operations and are never checked here.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// One area of shell operations: every operation it has and the ones allowed by default.
struct PermissionManifest {
    std::string area;
    std::vector<std::string> operations;
    std::vector<std::string> default_set;
};

struct Grant {
    std::string operation;
    bool local_only = true;      // only pages served from the asset table
    std::string window_pattern;  // glob over window labels
};

struct AccessList {
    std::map<std::string, Grant, std::less<>> allowed;
    std::map<std::string, Grant, std::less<>> denied;

    // True when `operation` may be called from window `window_label`; `local` says
    // whether the calling page is our own content.
    bool allows(std::string_view operation, std::string_view window_label, bool local) const;
};

}  // namespace tarrow
