#pragma once
// The shell's own operations on window `main` that this platform has: events,
// theme, dragging, the maximise toggle and the window queries. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "event_listeners.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

class WindowOperations {
public:
    // `deliver` hands an event to the page's listeners of that event.
    WindowOperations(GtkWindow* window, WebKitWebView* view, EventListeners& listeners,
                     std::function<void(const std::string&, const Json&)> deliver);

    // Answers `reply` and returns true when this shell has `operation`; false leaves
    // the request untouched.
    bool run(const std::string& operation, const Json& args, const ReplyFn& reply);

    // The last primary press on the page, which a window drag starts from.
    void note_press(const GdkEventButton& press);
    void note_release() { press_.reset(); }
    void note_window_state(GdkWindowState state) { state_ = state; }

private:
    struct Press {
        int button;
        int root_x, root_y;
        std::uint32_t time;
    };

    Result<Json> set_theme(const Json& args);
    Result<Json> theme() const;
    Result<Json> start_dragging();
    Result<Json> toggle_maximize();
    Json size_of(int width, int height) const;
    Json position_of(int x, int y) const;

    GtkWindow* window_;
    WebKitWebView* view_;
    EventListeners& listeners_;
    std::function<void(const std::string&, const Json&)> deliver_;
    std::optional<Press> press_;
    GdkWindowState state_ = GdkWindowState(0);
    gboolean system_prefers_dark_ = FALSE;
};

}  // namespace tarrow
