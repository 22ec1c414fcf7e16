// Start-up of the real application: time from process start to the page's first
// command reaching the command handler, to the first frame of the page painted into
// the window after it, and resident memory once idle (the application alone and with
// WebKit's helper processes). Each launch is a fresh
// process; a display comes from $DISPLAY, $TARROW_DISPLAY or an Xvfb of our own.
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

// The page sends its first command once its first view is built; the next frame the web
// view draws into the window is the page's first painted frame.
gboolean on_first_draw(GtkWidget* view, cairo_t*, gpointer) {
    std::printf("first_paint_ns=%lld\n", now_ns());
    std::fflush(stdout);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_draw), nullptr);
    return FALSE;
}

void watch_first_paint() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next) view = find_web_view(GTK_WIDGET(w->data));
    g_list_free(windows);
    if (view) g_signal_connect_after(view, "draw", G_CALLBACK(on_first_draw), nullptr);
}

// The application, with the first command and paint timed and the idle memory read 3 s later.
class TimedPlatform final : public tarrow::StartupPlatform {
public:
    explicit TimedPlatform(tarrow::GtkShell& shell) : shell_(shell) {}
    void build_context() override { shell_.build_context(); }
    tarrow::Status build_app(std::function<bool(tarrow::InvokeRequest)> handler) override {
        return shell_.build_app([this, handler](tarrow::InvokeRequest request) {
            if (!seen_.exchange(true)) {
                std::printf("first_command_ns=%lld\n", now_ns());
                std::fflush(stdout);
                watch_first_paint();
                g_timeout_add_seconds(3, report_idle, nullptr);
            }
            return handler(std::move(request));
        });
    }
    int run_app(std::function<void()> setup) override { return shell_.run_app(std::move(setup)); }
    tarrow::ShellPort& port() override { return shell_.port(); }

private:
    static gboolean report_idle(gpointer) {
        std::printf("rss_self_kb=%ld\nrss_total_kb=%ld\n", rss_kb(getpid()), tree_rss_kb(getpid()));
        std::fflush(stdout);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    tarrow::GtkShell& shell_;
    std::atomic<bool> seen_{false};
};

struct Launch {
    double first_command_ms = 0;
    double first_paint_ms = -1;
    long rss_self_kb = 0, rss_total_kb = 0;
};

bool launch(const std::string& self, Launch& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string arg = "--child";
    char* argv[] = {const_cast<char*>(self.c_str()), arg.data(), nullptr};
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
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        tarrow::ignore_broken_pipe();
        tarrow::GtkShell shell(tarrow::ShellOptions{}, tarrow::build_context_once);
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
    // The application's data stays out of the user's folders.
    fs::path home = fs::temp_directory_path() / ("tarrow-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    std::string self = fs::canonical("/proc/self/exe").string();
    constexpr int kRuns = 5;
    std::vector<Launch> runs;
    for (int i = 0; i < kRuns; ++i) {
        Launch l;
        if (!launch(self, l)) {
            std::fprintf(stderr, "bench_startup: launch %d did not reach its first command\n", i + 1);
            continue;
        }
        std::printf(
            "launch %d: first command after %.1f ms, first painted frame after %.1f ms, idle RSS %.1f MB (with WebKit "
            "processes %.1f MB)\n",
            i + 1, l.first_command_ms, l.first_paint_ms, l.rss_self_kb / 1024.0, l.rss_total_kb / 1024.0);
        runs.push_back(l);
    }
    if (runs.empty()) return 1;
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const Launch& l : runs) v.push_back(static_cast<double>(field(l)));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double ms = median([](const Launch& l) { return l.first_command_ms; });
    double self_mb = median([](const Launch& l) { return l.rss_self_kb; }) / 1024.0;
    double total_mb = median([](const Launch& l) { return l.rss_total_kb; }) / 1024.0;
    double paint_ms = median([](const Launch& l) { return l.first_paint_ms; });
    std::printf("\nstartup to first command: %.1f ms (goal < 400 ms: %s, ratio %.2f)\n", ms, ms < 400 ? "met" : "missed",
                ms / 400.0);
    if (paint_ms >= 0)
        std::printf("startup to the page's first painted frame: %.1f ms (goal < 400 ms: %s, ratio %.2f)\n", paint_ms,
                    paint_ms < 400 ? "met" : "missed", paint_ms / 400.0);
    else
        std::printf("startup to the page's first painted frame: not seen\n");
    std::printf("idle RSS, application: %.1f MB (goal < 150 MB: %s, ratio %.2f)\n", self_mb,
                self_mb < 150 ? "met" : "missed", self_mb / 150.0);
    std::printf("idle RSS, with WebKit processes: %.1f MB\n", total_mb);
    long reference = minibrowser_rss_kb(fs::path(TARROW_PAGE_DIR) / "index.html");
    if (reference > 0)
        std::printf("reference MiniBrowser on the same page, with its processes: %.1f MB (ours / reference %.2f)\n",
                    reference / 1024.0, total_mb / (reference / 1024.0));
    fs::remove_all(home);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
