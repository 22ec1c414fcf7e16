// Start-up of the real application: from process start to the window on screen in its
// background colour, to the page's first command reaching the command handler and to
// the first frame of the page painted into the window after it, with the steps between
// (spawn -> main, the web context, load_uri -> the page's load starting (the web
// process), the page's script and first render, first command -> first paint), and
// resident memory once idle. Each launch is a fresh process; run it with a session bus
// (dbus-run-session), else GLib starts its own on the way. The web view's
// hardware-acceleration policy is measured both as the application chooses it from the
// renderer and left at WebKit's default. Given the path of another bench_startup (an
// earlier build), its launches alternate with ours and the first paints are compared.
// A display comes from $DISPLAY, $TARROW_DISPLAY or an Xvfb of our own.
// For scale, the idle memory of WebKit's own MiniBrowser on the same page is shown
// next to ours when it is installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "lib/startup.hpp"
#include "shell/gtk_shell.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long rss_kb(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The process and all its descendants.
long tree_rss_kb(pid_t root) {
    long total = rss_kb(root);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == root)
            total += tree_rss_kb(std::stoi(name));
    }
    return total;
}

// The web view inside a toplevel window, or null.
GtkWidget* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_web_view(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// Every frame the web view draws into the window from the page's first command on. The
// first of them came with the page's first paint in earlier builds, which sent their
// first command after rendering; the first at or after the page's first contentful
// paint is the page on screen.
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer draws) {
    auto* times = static_cast<std::vector<long long>*>(draws);
    if (times->empty()) {
        std::printf("first_paint_ns=%lld\n", now_ns());
        std::fflush(stdout);
    }
    times->push_back(now_ns());
    return FALSE;
}

void watch_draws(std::vector<long long>& draws) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next) view = find_web_view(GTK_WIDGET(w->data));
    g_list_free(windows);
    if (view) g_signal_connect_after(view, "draw", G_CALLBACK(on_view_draw), &draws);
}

void print_mark(const char* name, long long ns) {
    std::printf("%s=%lld\n", name, ns);
}

// The page's own clock: its time origin (wall clock, ms), the end of DOMContentLoaded
// (after the module script ran) and the first contentful paint, relative to the origin.
constexpr const char* kPageTiming = R"JS(
(() => {
  const nav = performance.getEntriesByType("navigation")[0];
  const fcp = performance.getEntriesByName("first-contentful-paint")[0];
  const mark = (name) => {
    const m = performance.getEntriesByName(name)[0];
    return m ? m.startTime : -1;
  };
  return [performance.timeOrigin, nav ? nav.domContentLoadedEventEnd : -1, fcp ? fcp.startTime : -1,
          mark("tarrow:script"), mark("tarrow:rendered")].join(" ");
})()
)JS";

void on_page_timing(GObject* view, GAsyncResult* result, gpointer draws) {
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        char* text = jsc_value_to_string(value);
        double origin = 0, dcl = -1, fcp = -1, script = -1, rendered = -1;
        if (text && std::sscanf(text, "%lf %lf %lf %lf %lf", &origin, &dcl, &fcp, &script, &rendered) >= 3) {
            // Wall-clock milliseconds to this process's monotonic clock.
            timespec real{}, mono{};
            clock_gettime(CLOCK_REALTIME, &real);
            clock_gettime(CLOCK_MONOTONIC, &mono);
            double offset_ms = (real.tv_sec - mono.tv_sec) * 1e3 + (real.tv_nsec - mono.tv_nsec) / 1e6;
            auto to_ns = [&](double page_ms) { return static_cast<long long>((origin + page_ms - offset_ms) * 1e6); };
            if (dcl >= 0) print_mark("page_dcl_ns", to_ns(dcl));
            if (script >= 0) print_mark("page_script_ns", to_ns(script));
            if (rendered >= 0) print_mark("page_rendered_ns", to_ns(rendered));
            if (fcp >= 0) {
                print_mark("page_fcp_ns", to_ns(fcp));
                for (long long drawn : *static_cast<std::vector<long long>*>(draws))
                    if (drawn >= to_ns(fcp)) {
                        print_mark("content_drawn_ns", drawn);
                        break;
                    }
            }
        }
        g_free(text);
        g_object_unref(value);
    }
    std::fflush(stdout);
    gtk_main_quit();
}

// The application, with the first command and paint timed and the idle memory read 3 s later.
class TimedPlatform final : public tarrow::StartupPlatform {
public:
    explicit TimedPlatform(tarrow::GtkShell& shell) : shell_(shell) {}
    void build_context() override { shell_.build_context(); }
    tarrow::Status build_app(tarrow::AppHooks hooks) override {
        auto handler = std::move(hooks.handler);
        hooks.handler = [this, handler](tarrow::InvokeRequest request) {
            if (!seen_.exchange(true)) {
                std::printf("first_command_ns=%lld\n", now_ns());
                std::fflush(stdout);
                watch_draws(draws_);
                g_timeout_add_seconds(3, report_idle, this);
            }
            return handler(std::move(request));
        };
        return shell_.build_app(std::move(hooks));
    }
    int run_app(std::function<void()> setup) override { return shell_.run_app(std::move(setup)); }
    tarrow::ShellPort& port() override { return shell_.port(); }

private:
    static gboolean report_idle(gpointer self) {
        auto* platform = static_cast<TimedPlatform*>(self);
        std::printf("rss_self_kb=%ld\nrss_total_kb=%ld\n", rss_kb(getpid()), tree_rss_kb(getpid()));
        const tarrow::StartupMarks& marks = platform->shell_.startup_marks();
        print_mark("window_drawn_ns", marks.window_drawn);
        print_mark("context_start_ns", marks.context_start);
        print_mark("context_done_ns", marks.context_done);
        print_mark("load_uri_ns", marks.load_uri);
        print_mark("load_started_ns", marks.load_started);
        print_mark("load_committed_ns", marks.load_committed);
        print_mark("load_finished_ns", marks.load_finished);
        std::fflush(stdout);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* view = nullptr;
        for (GList* w = windows; w && !view; w = w->next) view = find_web_view(GTK_WIDGET(w->data));
        g_list_free(windows);
        if (!view) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kPageTiming, -1, nullptr, nullptr, nullptr,
                                            on_page_timing, &platform->draws_);
        return G_SOURCE_REMOVE;
    }
    tarrow::GtkShell& shell_;
    std::atomic<bool> seen_{false};
    std::vector<long long> draws_;  // main thread only
};

struct Launch {
    double first_command_ms = 0;
    double first_paint_ms = -1;
    long rss_self_kb = 0, rss_total_kb = 0;
    // The steps, in ms from the spawn; -1 when the launch did not tell (an earlier build).
    double main = -1, window = -1, context_start = -1, context_done = -1, load_uri = -1, load_started = -1,
           committed = -1, script = -1, rendered = -1, dcl = -1, fcp = -1, content_drawn = -1;
};

bool launch(const std::string& self, const char* variant, Launch& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string arg = "--child";
    std::string variant_arg = variant ? variant : "";
    char* argv[] = {const_cast<char*>(self.c_str()), arg.data(), variant ? variant_arg.data() : nullptr, nullptr};
    long long start = now_ns();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    auto value = [&](const char* key) -> long long {
        auto at = text.find(key);
        return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + std::strlen(key));
    };
    long long first = value("first_command_ns=");
    if (first < 0) return false;
    out.first_command_ms = (first - start) / 1e6;
    if (long long paint = value("first_paint_ns="); paint >= 0) out.first_paint_ms = (paint - start) / 1e6;
    auto step = [&](const char* key) {
        long long ns = value(key);
        return ns > 0 ? (ns - start) / 1e6 : -1.0;
    };
    out.main = step("main_ns=");
    out.window = step("window_drawn_ns=");
    out.context_start = step("context_start_ns=");
    out.context_done = step("context_done_ns=");
    out.load_uri = step("load_uri_ns=");
    out.load_started = step("load_started_ns=");
    out.committed = step("load_committed_ns=");
    out.script = step("page_script_ns=");
    out.rendered = step("page_rendered_ns=");
    out.dcl = step("page_dcl_ns=");
    out.fcp = step("page_fcp_ns=");
    out.content_drawn = step("content_drawn_ns=");
    out.rss_self_kb = static_cast<long>(value("rss_self_kb="));
    out.rss_total_kb = static_cast<long>(value("rss_total_kb="));
    return true;
}

// WebKit's MiniBrowser idle on the same page from disk: what any WebKitGTK window costs.
long minibrowser_rss_kb(const fs::path& page) {
    const char* binary = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
    if (!fs::exists(binary) || !fs::exists(page)) return -1;
    std::string uri = "file://" + page.string();
    char* argv[] = {const_cast<char*>(binary), uri.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, binary, nullptr, nullptr, argv, environ) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(4));
    long total = tree_rss_kb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return total;
}

pid_t start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end is often fd 3 itself: closed first, or it would close the write end
    // just put there.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1920x1080x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char number[32] = {};
    ssize_t n = rc == 0 ? read(fds[0], number, sizeof number - 1) : -1;
    close(fds[0]);
    if (n <= 0) return -1;
    std::string display = ":" + std::string(number, static_cast<size_t>(n));
    display.erase(display.find_last_not_of(" \n") + 1);
    setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

double median_of(std::vector<double> v) {
    std::erase_if(v, [](double x) { return x < 0; });
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Variant {
    std::string name;
    std::string binary;
    const char* arg;  // handed to the child after --child
    std::vector<Launch> runs;
    double median(double Launch::*field) const {
        std::vector<double> v;
        for (const Launch& l : runs) v.push_back(l.*field);
        return median_of(v);
    }
    double median_diff(double Launch::*to, double Launch::*from) const {
        std::vector<double> v;
        for (const Launch& l : runs)
            if (l.*to >= 0 && l.*from >= 0) v.push_back(l.*to - l.*from);
        return median_of(v);
    }
};

// The page on screen: the first frame drawn at or after its first contentful paint; an
// earlier build that does not tell its paint sent its first command after rendering, so
// the view's first draw after that command stands for it.
double page_on_screen(const Variant& v) {
    double drawn = v.median(&Launch::content_drawn);
    return drawn > 0 ? drawn : v.median(&Launch::first_paint_ms);
}

void print_ms(const char* label, double ms) {
    if (ms < 0)
        std::printf("  %-44s %9s\n", label, "-");
    else
        std::printf("  %-44s %9.1f ms\n", label, ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        print_mark("main_ns", now_ns());
        tarrow::ignore_broken_pipe();
        tarrow::ShellOptions options;
        if (argc > 2 && std::strcmp(argv[2], "webkit-default") == 0)
            options.acceleration = tarrow::AccelerationChoice::webkit_default;
        tarrow::GtkShell shell(options, tarrow::build_context_once);
        TimedPlatform platform(shell);
        return tarrow::run(platform);
    }

    pid_t xvfb = -1;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        if (const char* d = std::getenv("TARROW_DISPLAY"); d && *d) {
            setenv("DISPLAY", d, 1);
        } else if ((xvfb = start_xvfb()) < 0) {
            std::fputs("bench_startup: no display and Xvfb could not be started\n", stderr);
            return 1;
        }
    }
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        std::puts("note: no session bus (DBUS_SESSION_BUS_ADDRESS); run under dbus-run-session for real figures");
    // The application's data stays out of the user's folders.
    fs::path home = fs::temp_directory_path() / ("tarrow-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<Variant> variants;
    if (argc > 1) variants.push_back({"earlier build (" + std::string(argv[1]) + ")", fs::canonical(argv[1]).string(), nullptr, {}});
    variants.push_back({"acceleration chosen from the renderer", self, "renderer", {}});
    variants.push_back({"acceleration left at WebKit's default", self, "webkit-default", {}});
    constexpr int kRuns = 5;
    double chosen_total_mb = 0;
    for (int i = 0; i < kRuns; ++i) {
        for (Variant& v : variants) {
            Launch l;
            if (!launch(v.binary, v.arg, l)) {
                std::fprintf(stderr, "bench_startup: %s, launch %d did not reach its first command\n", v.name.c_str(), i + 1);
                continue;
            }
            std::printf("%s, launch %d: window %.1f ms, first command %.1f ms, first paint %.1f ms, idle RSS %.1f MB "
                        "(with WebKit processes %.1f MB)\n",
                        v.name.c_str(), i + 1, l.window, l.first_command_ms, l.content_drawn, l.rss_self_kb / 1024.0,
                        l.rss_total_kb / 1024.0);
            v.runs.push_back(l);
        }
    }
    const Variant* reference = argc > 1 && !variants[0].runs.empty() ? &variants[0] : nullptr;
    for (const Variant& v : variants) {
        if (v.runs.empty()) continue;
        std::printf("\n%s, medians of %zu launches (ms from the spawn unless a step):\n", v.name.c_str(), v.runs.size());
        print_ms("spawn -> main", v.median(&Launch::main));
        print_ms("window on screen (goal < 200 ms)", v.median(&Launch::window));
        print_ms("step: web context", v.median_diff(&Launch::context_done, &Launch::context_start));
        print_ms("step: load_uri -> load started (web process)", v.median_diff(&Launch::load_started, &Launch::load_uri));
        print_ms("step: load started -> committed", v.median_diff(&Launch::committed, &Launch::load_started));
        print_ms("step: committed -> first command", v.median_diff(&Launch::first_command_ms, &Launch::committed));
        print_ms("step: committed -> page script starts", v.median_diff(&Launch::script, &Launch::committed));
        print_ms("step: page script -> first render done", v.median_diff(&Launch::rendered, &Launch::script));
        print_ms("step: committed -> script and first render done", v.median_diff(&Launch::dcl, &Launch::committed));
        print_ms("step: script and first render -> first paint", v.median_diff(&Launch::fcp, &Launch::dcl));
        print_ms("first command", v.median(&Launch::first_command_ms));
        print_ms("first draw of the view after the first command", v.median(&Launch::first_paint_ms));
        print_ms("page's first contentful paint (web process)", v.median(&Launch::fcp));
        print_ms("step: first contentful paint -> in the window", v.median_diff(&Launch::content_drawn, &Launch::fcp));
        double paint = page_on_screen(v);
        print_ms("page's first paint in the window", paint);
        if (reference && &v != reference && paint > 0 && page_on_screen(*reference) > 0)
            std::printf("  page's first paint in the window / earlier build's: %.2f (goal <= 0.70)\n",
                        paint / page_on_screen(*reference));
        std::vector<double> self_kb, total_kb;
        for (const Launch& l : v.runs) self_kb.push_back(l.rss_self_kb), total_kb.push_back(l.rss_total_kb);
        std::printf("  idle RSS, application %.1f MB, with WebKit processes %.1f MB\n", median_of(self_kb) / 1024.0,
                    median_of(total_kb) / 1024.0);
        if (v.arg && std::strcmp(v.arg, "renderer") == 0) chosen_total_mb = median_of(total_kb) / 1024.0;
    }
    long minibrowser = minibrowser_rss_kb(fs::path(TARROW_PAGE_DIR) / "index.html");
    if (minibrowser > 0)
        std::printf("\nreference MiniBrowser on the same page, with its processes: %.1f MB (ours / reference %.2f)\n",
                    minibrowser / 1024.0, chosen_total_mb / (minibrowser / 1024.0));
    fs::remove_all(home);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
