#include "gtk_shell.hpp"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string_view>
#include <vector>

#include "asset_response.hpp"
#include "bridge_message.hpp"
#include "bridge_router.hpp"
#include "launch_key.hpp"
#include "page_bridge_script.hpp"
#include "page_reply.hpp"
#include "heap_trim.hpp"
#include "renderer_probe.hpp"
#include "scheme_response.hpp"
#include "lib/app_identity.hpp"
#include "lib/local/user_folders.hpp"

namespace tarrow {

namespace {

// The header bar stands in for the hidden-title overlay: no title, the window buttons,
// as slim as the theme allows. It and the window behind the page (all there is until the
// web view exists) are in the window's background colour, which is dark: the buttons'
// glyphs keep a light colour of their own, or GTK's light theme (which the page's light
// themes choose) would draw them dark on it.
std::string chrome_css(const Rgba& background) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", background.r, background.g, background.b);
    return std::string("window.tarrow-main, window.tarrow-main headerbar { background: ") + colour +
           "; background-image: none; border: none; box-shadow: none; color: #c7cfd8; }"
           "window.tarrow-main headerbar { min-height: 0; padding: 0 4px; }"
           "window.tarrow-main headerbar button.titlebutton { min-height: 0; min-width: 0; padding: 3px; margin: 2px 0;"
           " color: #c7cfd8; background: none; border: none; box-shadow: none; -gtk-icon-shadow: none; }"
           "window.tarrow-main headerbar button.titlebutton:backdrop { color: #a9b3be; }"
           "window.tarrow-main headerbar button.titlebutton:hover { color: #ffffff; background: rgba(255, 255, 255, 0.12); }"
           "window.tarrow-main headerbar button.titlebutton:active { background: rgba(255, 255, 255, 0.2); }";
}

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

ShellOptions parse_shell_options(int argc, char** argv) {
    ShellOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    return options;
}

GtkShell::GtkShell(ShellOptions options, ContextBuilder build)
    : options_(options), build_context_(std::move(build)) {
    // GTK takes the launch's start-up id out of the environment when it opens the
    // display; a launch that hands over passes it on to the running copy.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) startup_id_ = id;
    software_rendering_ = options_.acceleration == AccelerationChoice::from_renderer &&
                          classify_renderer(probe_renderer_facts()) == Renderer::software;
    // Without a GPU nothing here draws through GL, yet GTK loads Mesa to pick GL visuals
    // before the window can open, and WebKit sets up EGL for its DMA-BUF renderer before
    // the web process starts: together most of the start-up. Set while no other thread
    // runs, as GTK and the web process read the environment; a user's own choice stands.
    if (software_rendering_) {
        setenv("GDK_GL", "disable", 0);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
}

GtkShell::~GtkShell() {
    main_.close();
    if (page_due_) g_source_remove(page_due_);
    if (claim_watch_) g_source_remove(claim_watch_);
    page_alive_->store(false);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void GtkShell::build_context() { context_ = build_context_(); }

Result<std::filesystem::path> GtkShell::home_dir() const { return user_home_dir(); }

Result<std::filesystem::path> GtkShell::app_data_dir() const {
    return user_app_data_dir(context_ ? std::string_view(context_->identity.identifier) : kAppIdentifier);
}

namespace {
std::string event_message(const std::string& event, const Json& payload) {
    return json_text(Json{{"event", event}, {"id", 0}, {"payload", payload}});
}
}  // namespace

void GtkShell::emit(const std::string& event, const Json& payload) {
    // The JSON is written here, on the sender's thread, not on the window's. Posted like
    // the replies, so an event sent before a reply reaches the page before it.
    if (pending_events_.add(event, event_message(event, payload))) main_.post([this] { deliver_pending(); });
}

void GtkShell::deliver_pending() {
    std::vector<PendingEvents::Event> events = pending_events_.take();
    if (!view_ || !page_alive_->load()) return;
    std::string js;
    for (const PendingEvents::Event& event : events) {
        auto ids = listeners_.of(event.name);
        if (!ids.empty()) js += event_delivery_script(json_text(Json(ids)), event.message);
    }
    if (!js.empty()) run_page_script(js);
}

void GtkShell::deliver(const std::string& event, const Json& payload) {
    if (!view_ || !page_alive_->load()) return;
    auto ids = listeners_.of(event);
    if (ids.empty()) return;
    run_page_script(event_delivery_script(json_text(Json(ids)), event_message(event, payload)));
}

void GtkShell::run_page_script(const std::string& js) {
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

bool GtkShell::page_is_local() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && starts_with(uri, kPageOrigin);
}

Status GtkShell::build_app(AppHooks hooks) {
    if (!context_) return fail("the application context is missing");
    // Before GTK opens the display: the window class (which the desktop matches its
    // entry by) and WebKit's own storage folders follow the identifier, not the
    // executable's file name.
    g_set_prgname(context_->identity.identifier.c_str());
    g_set_application_name(context_->identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(display && *display ? "cannot open display " + std::string(display)
                                        : std::string("cannot open display: DISPLAY is not set"));
    }
    launch_key_ = TRY(make_launch_key());
    bridge_script_ = TRY(page_bridge_script(TRY(decompress_asset(context_->assets.bridge_script)), launch_key_));
    handler_ = std::move(hooks.handler);
    run_blocking_ = std::move(hooks.run_blocking);
    handoffs_ = std::make_shared<ReplyHandoffs>([run = run_blocking_](std::vector<PageBody> gone) {
        // A large listing takes a while to free: the window's thread does not wait for it.
        auto doomed = std::make_shared<std::vector<PageBody>>(std::move(gone));
        run([doomed] {
            doomed->clear();
            trim_heap_soon();
        });
    });
    build_window();
    return {};
}

void GtkShell::build_window() {
    const WindowSettings& settings = context_->window;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_role(window, settings.label.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "tarrow-main");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, chrome_css(settings.background).c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    const WindowIcon& icon = context_->icon;
    if (icon.rgba.size() == static_cast<size_t>(icon.width * icon.height * 4)) {
        GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                      icon.width * 4);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    if (settings.overlay_title_bar) {
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        // GTK copies the header bar's title into the window's, so it carries the title
        // too; the empty custom title keeps it from being drawn.
        gtk_header_bar_set_title(GTK_HEADER_BAR(header), settings.title.c_str());
        if (settings.hidden_title) gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        gtk_window_set_titlebar(window, header);
    }

    // GTK counts the default size without the header bar, so this is the page's size.
    gtk_window_set_default_size(window, settings.inner_width, settings.inner_height);

    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
}

// The web context and the web process take most of a second to start: the window is on
// screen in its background colour first, and they are made once it has been drawn.
void GtkShell::build_page() {
    if (page_due_) g_source_remove(page_due_);
    page_due_ = 0;
    if (view_ || !window_) return;
    const WindowSettings& settings = context_->window;

    marks_.context_start = monotonic_ns();
    WebKitWebContext* web = webkit_web_context_get_default();
    marks_.context_done = monotonic_ns();
    // A single local page: no page cache or large memory caches are worth their memory.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, kPageScheme, on_page_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_web_context_register_uri_scheme(web, kReplyScheme, on_reply_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kReplyScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kReplyScheme);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_.reset(webkit_user_content_manager_new());
    const std::string origin_pattern = std::string(kPageOrigin) + "*";
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
    webkit_user_script_unref(user_script);
    const std::string handler_name(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler_name.c_str(), nullptr);
    g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler_name).c_str(),
                     G_CALLBACK(on_bridge_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_.get(),
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    GdkRGBA background{settings.background.r / 255.0, settings.background.g / 255.0, settings.background.b / 255.0,
                       settings.background.a / 255.0};
    view_hold_.reset(WEBKIT_WEB_VIEW(g_object_ref(view_)));
    webkit_web_view_set_background_color(view_, &background);
    WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    // Compositing through software GL makes every frame slow and the web process large;
    // without a GPU the web view paints without it.
    if (software_rendering_)
        webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The least inner size lives on the page area, so the header bar comes on top of it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), settings.min_width, settings.min_height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(on_view_size), this);

    operations_ = std::make_unique<WindowOperations>(
        GTK_WINDOW(window_), view_, listeners_,
        [this](const std::string& event, const Json& payload) { deliver(event, payload); });
    operations_->note_window_state(window_state_);

    page_alive_->store(true);
    std::string url = std::string(kPageOrigin) + settings.url;
    webkit_web_view_load_uri(view_, url.c_str());
    marks_.load_uri = monotonic_ns();
    gtk_widget_show(GTK_WIDGET(view_));
}

std::optional<int> GtkShell::hand_over_to_running_copy() {
    // Without a data folder there is nothing to share, nor a place to meet.
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    auto claim = DataFolderClaim::claim(*dir);
    if (!claim) {
        std::fprintf(stderr, "Tarrow FTP: cannot tell whether another copy uses %s (%s); starting anyway\n",
                     dir->c_str(), claim.error().c_str());
        return std::nullopt;
    }
    if (claim->held()) {
        claim_ = std::move(*claim);
        return std::nullopt;
    }
    // The start-up notification's id lets the running copy's window take the focus.
    auto asked = claim->ask_to_present(startup_id_, std::chrono::seconds(10));
    if (!asked) {
        std::fprintf(stderr, "Tarrow FTP is already running on %s, but its window could not be brought forward: %s\n",
                     dir->c_str(), asked.error().c_str());
        return 1;
    }
    return 0;
}

gboolean GtkShell::on_instance_request(gint, GIOCondition, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->claim_->serve_one([shell](const std::string& startup_id) {
        if (!shell->window_) return;
        if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(shell->window_), startup_id.c_str());
        gtk_window_present(GTK_WINDOW(shell->window_));
    });
    return G_SOURCE_CONTINUE;
}

int GtkShell::run_app(std::function<void()> setup) {
    if (claim_) claim_watch_ = g_unix_fd_add(claim_->listen_fd(), G_IO_IN, on_instance_request, this);
    g_signal_connect_after(window_, "draw", G_CALLBACK(on_first_window_draw), this);
    // Should the window never be drawn (no compositor or window manager mapping it),
    // the page is built anyway.
    page_due_ = g_timeout_add(250, on_page_due, this);
    gtk_widget_show_all(window_);
    main_.post(std::move(setup));
    gtk_main();
    // The loop has ended: nothing posted from now on touches the window.
    main_.close();
    // A launch from now on starts afresh instead of asking a window that is gone; saves
    // still finishing keep their own locks.
    if (claim_watch_) g_source_remove(claim_watch_);
    claim_watch_ = 0;
    claim_.reset();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    view_hold_.reset();
    return 0;
}

gboolean GtkShell::on_first_window_draw(GtkWidget* window, cairo_t*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_window_draw), self);
    shell->marks_.window_drawn = monotonic_ns();
    // After this frame has reached the screen, not inside it.
    if (shell->page_due_) g_source_remove(shell->page_due_);
    shell->page_due_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_page_due, self, nullptr);
    return FALSE;
}

gboolean GtkShell::on_page_due(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->page_due_ = 0;
    shell->build_page();
    return G_SOURCE_REMOVE;
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse answer{{404, "Not Found", "text/plain", {}}, "Not Found"};
    if (uri && starts_with(uri, kPageOrigin)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        answer = serve_asset(self->context_->assets, self->context_->policy, path ? path : "");
    }
    respond(request, answer, std::move(answer.body));
}

void GtkShell::on_reply_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    serve_reply_request(request, *self->handoffs_, self->view_, kPageOrigin, self->run_blocking_);
}

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
    static_cast<GtkShell*>(self)->handle_bridge_message(value, reply);
    return TRUE;
}

void GtkShell::handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    } else if (char* json = jsc_value_to_json(value, 0)) {
        text = json;
        g_free(json);
    }
    auto message = parse_bridge_message(text, launch_key_);
    // Each command's newest call keeps its large reply until the page fetches it.
    CallTicket ticket = handoffs_->note_call(message ? std::string_view(message->cmd) : std::string_view());
    ReplyFn answer =
        PageReply::make(reply, jsc_value_get_context(value), main_, page_alive_, handoffs_, std::move(ticket));
    if (!message) {
        answer(fail(message.error()));
        return;
    }
    // What the tests driving the window count: the large replies waiting to be fetched,
    // and those that went with a page that had gone.
    if (options_.automation && message->cmd == kHeldRepliesProbe) {
        answer(Json{{"held", handoffs_->held()},
                    {"bytes", handoffs_->held_bytes()},
                    {"droppedWithPage", handoffs_->dropped_with_page()}});
        return;
    }
    BridgeRoute route;
    route.access = &context_->access;
    route.window_label = context_->window.label;
    route.local_content = page_is_local();
    route.shell_operation = [this](const std::string& op, const Json& args, const ReplyFn& r) {
        return operations_->run(op, args, r);
    };
    route.command_handler = handler_;
    // No exception may cross into GTK: a command that throws is answered with its text.
    try {
        route_bridge_message(std::move(*message), answer, route);
    } catch (const std::exception& e) {
        answer(fail(std::string("internal error: ") + e.what()));
    } catch (...) {
        answer(fail("internal error"));
    }
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // The window only ever shows our page: a dropped file or a link elsewhere never
        // replaces it (and never gets the bridge).
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !starts_with(uri, kPageOrigin)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    long long now = monotonic_ns();
    auto first = [now](long long& mark) {
        if (!mark) mark = now;
    };
    switch (event) {
        case WEBKIT_LOAD_STARTED: first(shell->marks_.load_started); break;
        case WEBKIT_LOAD_COMMITTED:
            first(shell->marks_.load_committed);
            shell->listeners_.clear();
            shell->handoffs_->clear();  // the page that would fetch them is gone
            break;
        case WEBKIT_LOAD_FINISHED: first(shell->marks_.load_finished); break;
        default: break;
    }
}

void GtkShell::on_view_close(WebKitWebView*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_) gtk_widget_destroy(shell->window_);
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->page_alive_->store(false);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    gtk_main_quit();
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<GtkShell*>(self)->operations_->note_press(*event);
    return FALSE;  // the page gets every press
}

gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<GtkShell*>(self)->operations_->note_release();
    return FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_state_ = event->new_window_state;
    if (shell->operations_) shell->operations_->note_window_state(event->new_window_state);
    return FALSE;
}

void GtkShell::on_view_size(GtkWidget* widget, GdkRectangle* allocation, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (allocation->width == shell->view_width_ && allocation->height == shell->view_height_) return;
    shell->view_width_ = allocation->width;
    shell->view_height_ = allocation->height;
    int scale = gtk_widget_get_scale_factor(widget);
    shell->deliver("window:resized", Json{{"width", allocation->width * scale}, {"height", allocation->height * scale}});
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_->identity.product_name.c_str());
    const SemVer& v = shell->context_->identity.semver;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* GtkShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
}

}  // namespace tarrow
