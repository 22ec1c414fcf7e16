// A selection of many small files uploaded from the real page (WebKit under a display)
// over SFTP, against the same files uploaded as one folder in the same run: the time until
// the queue says "All delivered" and the destination lists them, the destination listings
// the page asked for, and the page's frame times meanwhile, beside the idle page's.
//
// Usage: selection_queue [file-count (default 20000)]
// Server from the sshd fixture's variables: TARROW_SSH_PORT, TARROW_SSH_USER,
// TARROW_SSH_PASSWORD, TARROW_SSH_ROOT (the server's user writes there). The display
// comes from $TARROW_DISPLAY or $DISPLAY; WebKitWebDriver starts the application.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_session.hpp"
#include "e2e/webdriver_client.hpp"
#include "frame_stats.hpp"

namespace {

namespace fs = std::filesystem;
using tarrow::bench::percentile;
using tarrow::bench::sorted_numbers;
using tarrow::e2e::json;
using tarrow::e2e::PageHelpers;
using tarrow::e2e::WebDriverClient;

const char* kHelpers = R"JS(
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];
  const pane = (side) => $(side === "local" ? "main.panes > .pane:first-of-type" : "main.panes > .pane:last-of-type");
  const settled = (side) => !$(".pane-foot span", pane(side)).textContent.startsWith("Loading");
  const calls = (cmd) => (window.__tarrowCalls || {})[cmd] || 0;
)JS";

// Shows `path` in the pane of `side` through its path field.
const char* kGoScript = R"JS(
  (async () => {
    const [side, path] = arguments;
    const field = $("input.path", pane(side));
    field.value = path;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.form.requestSubmit();
    while (!(settled(side) && field.value === path && $(".pane-foot span", pane(side)).textContent.endsWith("items")))
      await new Promise((r) => setTimeout(r, 50));
    done(null);
  })();
)JS";

// Selects the entries of the local pane: `name` alone, or with null every entry, by a
// click on the first row and a Shift-click on the last.
const char* kSelectScript = R"JS(
  (async () => {
    const [name] = arguments;
    const p = pane("local"), view = $(".list-view", p);
    const row = (n) => $$(".list > .row:not(.head):not(.up)", p).find((r) => $(".name", r).textContent === n);
    const click = (r, shiftKey) => r.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey }));
    const first = $$(".list > .row:not(.head):not(.up)", p)[0];
    if (name !== null) { click(row(name), false); done($(".pane-foot span:last-child", p).textContent); return; }
    click(first, false);
    view.scrollTop = view.scrollHeight;
    await new Promise((r) => setTimeout(r, 300));
    const rows = $$(".list > .row:not(.head):not(.up):not(.kept)", p);
    click(rows[rows.length - 1], true);
    done($(".pane-foot span:last-child", p).textContent);
  })();
)JS";

// Presses the local pane's upload button and waits until every transfer is delivered and
// the remote pane lists `expect` items; records every frame meanwhile. It runs longer than
// a WebDriver call may wait, so its result is left in `window.__benchUpload` to be polled.
const char* kUploadScript = R"JS(
  window.__benchUpload = null;
  const done = (value) => (window.__benchUpload = value);
  (async () => {
    const [expect] = arguments;
    const frames = [];
    let running = true;
    const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const listings = calls("remote_list");
    const t0 = performance.now();
    $(".toolbar button.primary", pane("local")).click();
    let sawUnqueued = false;
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const sub = $(".queue .queue-sub")?.textContent ?? "";
      if (sub === "All delivered" && settled("remote") && $(".pane-foot span", pane("remote")).textContent === expect + " items") break;
    }
    const ms = performance.now() - t0;
    running = false;
    const gaps = [];
    for (let i = 1; i < frames.length; i++) gaps.push(frames[i] - frames[i - 1]);
    done({ ms, gaps, listings: calls("remote_list") - listings });
  })();
)JS";

const char* kIdleScript = R"JS(
  (async () => {
    const frames = [];
    let running = true;
    const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    await new Promise((r) => setTimeout(r, 3000));
    running = false;
    const gaps = [];
    for (let i = 1; i < frames.length; i++) gaps.push(frames[i] - frames[i - 1]);
    done({ gaps });
  })();
)JS";

// Runs the upload script and polls for its result for up to `limit`.
json upload(int expect, std::chrono::minutes limit = std::chrono::minutes(30)) {
    PageHelpers::js(kUploadScript, json::array({expect}));
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        json r = PageHelpers::js("return window.__benchUpload;");
        if (r.is_object()) return r;
    }
    throw std::runtime_error("the upload did not end in time");
}

// The machine's load averages, to read the figures by: other work slows both runs.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void print_frames(const char* what, const json& gaps_json) {
    auto gaps = sorted_numbers(gaps_json);
    size_t over = 0;
    for (double g : gaps) over += g > 100.0;
    std::printf("  %s: %zu frames, median %.1f ms, p95 %.1f ms, max %.1f ms, over 100 ms: %zu\n", what, gaps.size(),
                percentile(gaps, 0.5), percentile(gaps, 0.95), gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()),
                over);
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (!tarrow::e2e::display() && std::getenv("DISPLAY")) setenv("TARROW_DISPLAY", std::getenv("DISPLAY"), 1);
    std::string port = env_or_empty("TARROW_SSH_PORT"), root = env_or_empty("TARROW_SSH_ROOT");
    if (!tarrow::e2e::display() || port.empty() || root.empty() || count <= 0) {
        std::fprintf(stderr, "selection_queue: needs a display and the sshd fixture's variables\n");
        return 2;
    }
    fs::path base = fs::temp_directory_path() / ("tarrow-bench-selection-" + std::to_string(getpid()));
    fs::path home = base / "home";
    fs::create_directories(home / "files");
    std::string kib(1024, 'x');
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f-%05d.bin", i);
        std::ofstream(home / "files" / name, std::ios::binary) << kib;
    }
    fs::path remote = fs::path(root) / ("bench-selection-" + std::to_string(getpid()));
    for (const char* sub : {"", "as-folder", "as-selection"}) {
        fs::create_directories(remote / sub);
        fs::permissions(remote / sub, fs::perms::all);
    }

    int driver_port = tarrow::e2e::free_port();
    pid_t driver = tarrow::e2e::spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(driver_port)},
                                      tarrow::e2e::child_environment(home, base / "asan"), base / "driver.log");
    int status = 0;
    try {
        WebDriverClient client(driver_port);
        for (int i = 0; i < 100 && !client.ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.start_session(TARROW_APP_BINARY);
        client.request("POST", "/session/" + client.session() + "/timeouts", {{"script", 1800000}});
        PageHelpers::drive(&client, kHelpers);
        PageHelpers::wait_for("return $$('.pane').length === 2 && settled('local');", {}, 20000);
        PageHelpers::js(R"JS(
            const set = (sel, value) => { const f = $(".connect-bar " + sel); f.value = value; f.dispatchEvent(new Event(f.tagName === "SELECT" ? "change" : "input", { bubbles: true })); };
            set("select.protocol", "sftp"); set("input.host", "127.0.0.1"); set("input.port", arguments[0]);
            set("input.user", arguments[1]); set("input.pass", arguments[2]);
            $(".connect-bar button.primary").click();
        )JS",
                        json::array({port, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD")}));
        PageHelpers::wait_for("return !!$('.modal') || $('.connect-bar button.primary').textContent === 'Disconnect';", {}, 20000);
        if (PageHelpers::js("return !!$('.modal');").get<bool>()) PageHelpers::js("$('.modal button.primary').click();");
        if (!PageHelpers::wait_for("return $('.connect-bar button.primary').textContent === 'Disconnect' && "
                                   "!$('.connect-bar button.primary').disabled;",
                                   {}, 30000))
            throw std::runtime_error("could not connect");

        std::printf("%d files of 1 KiB uploaded over SFTP from the page (load average %s)\n", count,
                    load_average().c_str());
        json idle = PageHelpers::js_async(kIdleScript);

        // As one folder: the folder "files" of the home folder into as-folder.
        PageHelpers::js_async(kGoScript, json::array({"local", home.string()}));
        PageHelpers::js_async(kGoScript, json::array({"remote", (remote / "as-folder").string()}));
        PageHelpers::js_async(kSelectScript, json::array({"files"}));
        json folder = upload(1);

        // As a selection of every file of the folder into as-selection.
        PageHelpers::js_async(kGoScript, json::array({"local", (home / "files").string()}));
        PageHelpers::js_async(kGoScript, json::array({"remote", (remote / "as-selection").string()}));
        std::string chosen = PageHelpers::js_async(kSelectScript, json::array({nullptr})).get<std::string>();
        if (chosen != std::to_string(count) + " selected") throw std::runtime_error("selected: " + chosen);
        json selection = upload(count);

        double folder_s = folder["ms"].get<double>() / 1000, selection_s = selection["ms"].get<double>() / 1000;
        std::printf("  as one folder:  %.1f s (%.0f files/s), destination listings asked: %d\n", folder_s, count / folder_s,
                    folder["listings"].get<int>());
        std::printf("  as a selection: %.1f s (%.0f files/s), destination listings asked: %d\n", selection_s,
                    count / selection_s, selection["listings"].get<int>());
        std::printf("  selection against folder: %.2fx the time (target: at most 2x)\n", selection_s / folder_s);
        print_frames("page frames, idle (for scale)", idle["gaps"]);
        print_frames("page frames, folder upload", folder["gaps"]);
        print_frames("page frames, selection upload", selection["gaps"]);
        std::printf("  load average at the end: %s\n", load_average().c_str());
        client.end_session();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "selection_queue: %s\n", e.what());
        status = 1;
    }
    kill(driver, SIGTERM);
    tarrow::e2e::wait_exit(driver, std::chrono::seconds(10));
    fs::remove_all(base);
    fs::remove_all(remote);
    return status;
}
