#pragma once
// The one constant record the shell needs before it starts: identity, the window,
// the page's policy, the access list, the window icon and the page itself. The
// application builds it (app/app_context.hpp) and hands it to the shell.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "access_list.hpp"
#include "asset_table.hpp"

namespace tarrow {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct AppIdentity {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<std::string> authors;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSettings {
    std::string label;
    std::string title;
    std::string url;  // relative to the asset origin
    int inner_width = 0, inner_height = 0;
    int min_width = 0, min_height = 0;
    bool overlay_title_bar = false;
    bool hidden_title = false;
    Rgba background;
    bool file_drops_handled = true;
    std::optional<std::string> theme;  // none: follow the system until the page sets one
};

struct ContentPolicy {
    std::string csp;
};

struct WindowIcon {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgba;  // rows top to bottom, straight alpha
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string minimum_macos;
};

struct AppContext {
    AppIdentity identity;
    WindowSettings window;
    ContentPolicy policy;
    std::map<std::string, PermissionManifest, std::less<>> manifests;
    AccessList access;
    WindowIcon icon;
    AssetTable assets;
    BundleSettings bundle;
};

// How the shell gets the record: run once, on start-up's context thread.
using ContextBuilder = std::function<AppContext()>;

}  // namespace tarrow
