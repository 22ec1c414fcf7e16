/*
 * Carries out the page's event and window requests, chosen by name, on one GTK window. run gathers
 * the outcome of the matching branch in one result and replies once before returning; for a name
 * it does not have it returns false without replying. Drags and the state queries rely on what
 * note_press, note_release and note_window_state last recorded, so the owner must keep feeding
 * those. Sizes and positions are reported in device pixels, GTK's units times the scale factor.
 */
#include "window_operations.hpp"

namespace tarrow {

namespace {
// Takes only a JSON string; numbers are not converted. Arguments that are not an object fail here
// too, since find then gives end().
Result<std::string> text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fail(std::string("missing or invalid `") + key + "`");
    return it->get<std::string>();
}

Result<std::uint64_t> id_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) return fail(std::string("missing or invalid `") + key + "`");
    return it->get<std::uint64_t>();
}
}  // namespace

WindowOperations::WindowOperations(GtkWindow* window, WebKitWebView* view, EventListeners& listeners,
                                   std::function<void(const std::string&, const Json&)> deliver)
    : window_(window), view_(view), listeners_(listeners), deliver_(std::move(deliver)) {
    // Read before set_theme can overwrite the same setting, so a null theme has a value to return
    // to.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark_, nullptr);
}

void WindowOperations::note_press(const GdkEventButton& press) {
    // GTK reports a double click as an extra event of another type, which must not replace the
    // plain press. Position and time are kept because the window manager needs them to begin a
    // move.
    if (press.type == GDK_BUTTON_PRESS && press.button == GDK_BUTTON_PRIMARY)
        press_ = Press{static_cast<int>(press.button), static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                       press.time};
}

Json WindowOperations::size_of(int width, int height) const {
    // At scale 2, a size of 800 by 600 is reported as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Json{{"width", width * scale}, {"height", height * scale}};
}

Json WindowOperations::position_of(int x, int y) const {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Json{{"x", x * scale}, {"y", y * scale}};
}

Result<Json> WindowOperations::set_theme(const Json& args) {
    auto it = args.find("theme");
    // A missing or null theme keeps this value, the one read at construction.
    gboolean dark = system_prefers_dark_;
    if (it != args.end() && !it->is_null()) {
        if (!it->is_string() || (*it != "dark" && *it != "light")) return fail("invalid theme: use \"dark\", \"light\" or null");
        dark = *it == "dark";
    }
    // The setting is shared by the process's GTK widgets, not kept for this window alone.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return Json(nullptr);
}

Result<Json> WindowOperations::theme() const {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return Json(dark ? "dark" : "light");
}

Result<Json> WindowOperations::start_dragging() {
    if (!press_) return fail("no mouse press to start dragging from");
    gtk_window_begin_move_drag(window_, press_->button, press_->root_x, press_->root_y, press_->time);
    // One press starts one drag. The window manager takes over the pointer, so the release may
    // never arrive to clear it, and a later call would reuse an old press.
    press_.reset();
    return Json(nullptr);
}

Result<Json> WindowOperations::toggle_maximize() {
    // Maximising is a request to the window manager; window:is_maximized changes its answer only
    // once note_window_state records the new state.
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
    return Json(nullptr);
}

bool WindowOperations::run(const std::string& operation, const Json& args, const ReplyFn& reply) {
    GtkWidget* widget = GTK_WIDGET(window_);
    // Reads the recorded state_, not the window itself.
    auto flag = [this](GdkWindowState bit) { return Json((state_ & bit) != 0); };
    Result<Json> result;
    if (operation == "event:listen") {
        auto event = text_arg(args, "event");
        auto handler = id_arg(args, "handler");
        // Both arguments are read first, so one message covers either being wrong and nothing is
        // registered by halves.
        if (!event || !handler) {
            result = fail("event:listen needs `event` (text) and `handler` (callback id)");
        } else {
            listeners_.listen(*event, *handler);
            // The handler id doubles as the event id: the page passes it back as `eventId` to stop
            // listening.
            result = Json(*handler);
        }
    } else if (operation == "event:unlisten") {
        auto event = text_arg(args, "event");
        auto id = id_arg(args, "eventId");
        if (!event || !id) {
            result = fail("event:unlisten needs `event` (text) and `eventId` (callback id)");
        } else {
            listeners_.unlisten(*event, *id);
            result = Json(nullptr);
        }
    } else if (operation == "event:emit" || operation == "event:emit_to") {
        auto event = text_arg(args, "event");
        if (!event) {
            result = fail("event:emit needs `event` (text)");
        } else {
            auto payload = args.find("payload");
            // An event without a payload is delivered with null. Delivery is called before the
            // reply goes out.
            deliver_(*event, payload == args.end() ? Json(nullptr) : *payload);
            result = Json(nullptr);
        }
    } else if (operation == "window:set_theme") {
        result = set_theme(args);
    } else if (operation == "window:theme") {
        result = theme();
    } else if (operation == "window:start_dragging") {
        result = start_dragging();
    } else if (operation == "window:toggle_maximize") {
        result = toggle_maximize();
    } else if (operation == "window:is_fullscreen") {
        result = flag(GDK_WINDOW_STATE_FULLSCREEN);
    } else if (operation == "window:is_maximized") {
        result = flag(GDK_WINDOW_STATE_MAXIMIZED);
    } else if (operation == "window:is_minimized") {
        result = flag(GDK_WINDOW_STATE_ICONIFIED);
    } else if (operation == "window:is_focused") {
        result = Json(gtk_window_is_active(window_) != FALSE);
    } else if (operation == "window:is_visible") {
        result = Json(gtk_widget_is_visible(widget) != FALSE);
    } else if (operation == "window:is_decorated") {
        result = Json(gtk_window_get_decorated(window_) != FALSE);
    } else if (operation == "window:is_resizable") {
        result = Json(gtk_window_get_resizable(window_) != FALSE);
    } else if (operation == "window:title") {
        const char* title = gtk_window_get_title(window_);
        // GTK gives null for a title never set, which must not reach the JSON string.
        result = Json(title ? title : "");
    } else if (operation == "window:scale_factor") {
        result = Json(gtk_widget_get_scale_factor(widget));
    } else if (operation == "window:inner_size") {
        GtkWidget* view = GTK_WIDGET(view_);
        // The web view's own area, whereas window:outer_size asks the window.
        result = size_of(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
    } else if (operation == "window:outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window_, &width, &height);
        result = size_of(width, height);
    } else if (operation == "window:outer_position" || operation == "window:inner_position") {
        int x = 0, y = 0;
        // Both position names get this same answer.
        gtk_window_get_position(window_, &x, &y);
        result = position_of(x, y);
    } else {
        // Leaves before the reply below, so the caller still owns the answer.
        return false;
    }
    reply(std::move(result));
    return true;
}

}  // namespace tarrow
