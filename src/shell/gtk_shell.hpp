#pragma once
// The desktop shell over GTK 3 and WebKitGTK: window `main`, the web view on the
// embedded page, the bridge to the command handler and events back to the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event_listeners.hpp"
#include "glib_handles/gobject_ptr.hpp"
#include "lib/startup.hpp"
#include "main_thread.hpp"
#include "pending_events.hpp"
#include "reply_handoffs.hpp"
#include "reply_scheme.hpp"
#include "shell_context.hpp"
#include "single_instance.hpp"
#include "window_operations.hpp"

namespace tarrow {

// The web view's hardware-acceleration policy: chosen from the renderer, or WebKit's
// own default (which the start-up benchmark compares with).
enum class AccelerationChoice { from_renderer, webkit_default };

struct ShellOptions {
    // Started by WebKitWebDriver: allow automation and hand it our web view.
    bool automation = false;
    AccelerationChoice acceleration = AccelerationChoice::from_renderer;
};

ShellOptions parse_shell_options(int argc, char** argv);

// When the start-up steps happened (CLOCK_MONOTONIC, ns; 0 until they do), for the
// start-up benchmark.
struct StartupMarks {
    long long window_drawn = 0;    // the window's first frame, before any web view exists
    long long context_start = 0;   // asking for the web context
    long long context_done = 0;
    long long load_uri = 0;        // the view made and its load started
    long long load_started = 0;    // the web process asked for the page
    long long load_committed = 0;
    long long load_finished = 0;
};

inline constexpr const char* kPageScheme = "tarrow";
// Under automation only: answers how many large replies wait to be fetched, their bytes,
// and how many went with a page that had gone.
inline constexpr std::string_view kHeldRepliesProbe = "automation:held_replies";
inline constexpr const char* kPageOrigin = "tarrow://localhost/";

class GtkShell final : public StartupPlatform, public ShellPort {
public:
    // `build` makes the application context when start-up asks for it.
    GtkShell(ShellOptions options, ContextBuilder build);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    void build_context() override;
    Status build_app(AppHooks hooks) override;
    std::optional<int> hand_over_to_running_copy() override;
    int run_app(std::function<void()> setup) override;
    ShellPort& port() override { return *this; }
    const StartupMarks& startup_marks() const { return marks_; }

    void emit(const std::string& event, const Json& payload) override;
    Result<std::filesystem::path> home_dir() const override;
    Result<std::filesystem::path> app_data_dir() const override;

private:
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_reply_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_window_destroy(GtkWidget*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_view_size(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean on_first_window_draw(GtkWidget*, cairo_t*, gpointer self);
    static gboolean on_page_due(gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
    static gboolean on_instance_request(gint fd, GIOCondition, gpointer self);

    void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver(const std::string& event, const Json& payload);
    void deliver_pending();
    void run_page_script(const std::string& js);
    bool page_is_local() const;
    void build_window();
    void build_page();

    ShellOptions options_;
    bool software_rendering_ = false;  // no GPU: the web view paints without GL
    ContextBuilder build_context_;
    std::optional<AppContext> context_;
    std::function<bool(InvokeRequest)> handler_;
    RunBlocking run_blocking_;
    std::string launch_key_;
    std::string bridge_script_;  // with the launch key filled in
    MainThread main_;
    std::shared_ptr<std::atomic<bool>> page_alive_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ReplyHandoffs> handoffs_;  // made with the app: what it drops is freed on the blocking pool
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;   // the toplevel owns itself until destroyed
    WebKitWebView* view_ = nullptr;  // owned by the window
    // WebKit's own callbacks (a presentation update an automation command waits for) can
    // still be pending when the window goes, and they reach the view's parts without asking
    // whether it is still there: the view's memory outlives the last turn of the loop.
    GObjectPtr<WebKitWebView> view_hold_;
    EventListeners listeners_;
    PendingEvents pending_events_;  // sent by emit, on their way to the page
    std::unique_ptr<WindowOperations> operations_;
    int view_width_ = 0, view_height_ = 0;
    GdkWindowState window_state_ = GdkWindowState(0);
    guint page_due_ = 0;  // the fallback timer for building the page
    StartupMarks marks_;
    std::optional<DataFolderClaim> claim_;  // this copy's hold on its data folder, while its loop runs
    guint claim_watch_ = 0;
    std::string startup_id_;  // the launch's DESKTOP_STARTUP_ID, if any
};

}  // namespace tarrow
