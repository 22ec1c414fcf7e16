/*
 * Assembles the one AppContext value that the shell starts from, in an order that matters. The
 * permission areas are built as a list, the core manifest is derived from their names, and the
 * areas then move into ctx.manifests, keyed by area. The access list is worked out from that map,
 * so the map has to be filled before any grant is made. The window's label is set early because
 * every grant carries it. The page's files come in from the caller, and build_context_once
 * supplies the table compiled into the executable.
 */
#include "app_context.hpp"

#include "identity.hpp"

namespace tarrow {

namespace {

// The shell's own operation areas. Each manifest lists every operation of its area
// and the area's default set; the shell brings these, the application changes none.
std::vector<PermissionManifest> shell_manifests() {
    // Each entry reads area, all operations, default set. The default set is shorter than the full
    // list for app, webview and window, and repeats it for the other areas. build_context turns
    // default names into grants without looking them up in the full list, so a renamed operation
    // has to change in both places.
    return {
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "default_window_icon", "register_listener",
          "remove_listener", "show", "hide", "set_app_theme", "set_dock_visibility"},
         {"version", "name", "shell_version", "identifier", "bundle_type", "default_window_icon", "register_listener",
          "remove_listener"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
        {"image",
         {"new", "from_bytes", "from_path", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
          "set_as_windows_menu", "set_as_help_menu", "is_checked", "set_checked", "set_icon"},
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
          "set_as_windows_menu", "set_as_help_menu", "is_checked", "set_checked", "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"resources", {"close"}, {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools", "create_webview", "set_webview_size",
          "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_close", "reparent", "print"},
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "is_always_on_bottom", "is_skip_taskbar", "title", "current_monitor", "primary_monitor", "monitor_from_point",
          "available_monitors", "cursor_position", "theme", "badge_count", "toggle_maximize", "create", "center",
          "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable", "set_closable",
          "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy",
          "set_decorations", "set_shadow", "set_always_on_top", "set_always_on_bottom", "set_size", "set_min_size",
          "set_max_size", "set_position", "set_fullscreen", "set_focus", "set_icon", "set_skip_taskbar",
          "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
          "start_dragging", "start_resize_dragging", "set_progress_bar", "set_theme", "set_background_color"},
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "is_always_on_bottom", "is_skip_taskbar", "title", "current_monitor", "primary_monitor", "monitor_from_point",
          "available_monitors", "cursor_position", "theme", "badge_count", "toggle_maximize"}},
    };
}

// The shell's default permission set: the default set of each area above. Its entries
// name an area's default set as "<area>:default".
PermissionManifest core_manifest(const std::vector<PermissionManifest>& areas) {
    PermissionManifest core{"core", {}, {}};
    // The area "tray" gives the entry "tray:default". build_context cuts the name at the colon
    // again to find the area.
    for (const PermissionManifest& m : areas) core.default_set.push_back(m.area + ":default");
    return core;
}

// The one window's grants beyond the shell's defaults.
constexpr const char* kExtraGrants[] = {"window:set_theme", "window:start_dragging"};

}  // namespace

AppContext build_context(AssetTable assets) {
    AppContext ctx;
    // The numeric version is written by hand beside the text kVersion, and neither is derived from
    // the other, so a version change must touch both.
    ctx.identity = AppIdentity{std::string(identity::kProductName),
                               std::string(identity::kVersion),
                               SemVer{0, 1, 0},
                               std::string(identity::kAppIdentifier),
                               std::string(identity::kPackageName),
                               std::string(identity::kDescription),
                               {}};

    WindowSettings& w = ctx.window;
    // The grants below copy this label, so it must be set before they are made.
    w.label = "main";
    w.title = std::string(identity::kProductName);
    w.url = "index.html";
    w.inner_width = 1280;
    w.inner_height = 780;
    w.min_width = 820;
    w.min_height = 520;
    w.overlay_title_bar = true;
    w.hidden_title = true;
    w.background = Rgba{0x1e, 0x24, 0x2c, 0xff};
    w.file_drops_handled = false;

    // Scripts and images have no directive of their own and fall back to default-src. connect-src
    // replaces that fallback rather than adding to it, so a fetch may reach only the two IPC
    // sources, not even the page's own origin.
    ctx.policy.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";

    std::vector<PermissionManifest> areas = shell_manifests();
    // Has to run before the loop below, which moves the manifests, names included, out of the
    // list.
    PermissionManifest core = core_manifest(areas);
    for (PermissionManifest& m : areas) {
        // The key is a copy, because the manifest must keep its own area: the grant loop reads
        // m.area.
        std::string area = m.area;
        ctx.manifests.emplace(std::move(area), std::move(m));
    }
    // The shell's default set, resolved to operations, plus the two window grants, for
    // window `main`, local content only.
    for (const std::string& set : core.default_set) {
        // For "window:default" the colon is at 6, so the lookup key is "window". Every entry was
        // made from an area that is now in the map, so the lookup finds it.
        const PermissionManifest& m = ctx.manifests.at(set.substr(0, set.find(':')));
        for (const std::string& op : m.default_set) {
            // Area "window" and operation "title" give "window:title". The name is used twice, as
            // the key and inside the grant, so it is copied and not moved.
            std::string name = m.area + ":" + op;
            ctx.access.allowed.emplace(name, Grant{name, true, w.label});
        }
    }
    // These are already full "area:operation" names and need no splitting. Both are in the window
    // area's full list but not in its default set.
    for (const char* op : kExtraGrants) ctx.access.allowed.emplace(op, Grant{op, true, w.label});
    // Comes last because the loop above still reads core.default_set, which this move takes away.
    ctx.manifests.emplace(core.area, std::move(core));

    // The size must match kSize in app/tools/render_icon.cpp, which generates the pixels: 32 x 32
    // x 4 = 4096 bytes.
    ctx.icon = WindowIcon{32, 32, window_icon_rgba()};
    ctx.assets = std::move(assets);
    ctx.bundle = BundleSettings{{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"},
                                "10.13"};
    return ctx;
}

// Takes no arguments, so main can pass it to GtkShell as a plain function. Nothing is cached: each
// call builds a new context.
AppContext build_context_once() { return build_context(embedded_asset_table()); }

}  // namespace tarrow
