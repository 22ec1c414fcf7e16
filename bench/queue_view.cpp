// The transfer queue's view in the real application (WebKit under a display), fed
// through the native `transfer` event:
//  1. with 1,000 rows, the time from an event leaving the native side to its row being
//     updated, and how many rows each event touches; the same with 10 rows for scale;
//  2. 10 transfers sending an event every 120 ms each: the page's frame times, beside
//     those of the idle page on the same display.
// The display comes from $TARROW_DISPLAY or $DISPLAY; WebKitWebDriver starts the app.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Adds waiting transfers with the ids [from, to), each through the native event.
const char* kFillScript = R"JS(
  (async () => {
    const [from, to] = arguments;
    const shell = window.__TARROW_SHELL__;
    for (let id = from; id < to; id++)
      await shell.invoke("event:emit", { event: "transfer",
        payload: { id, state: "queued", transferred: 0, total: null, current: null, message: null } });
    done(null);
  })();
)JS";

// With `rows` rows listed, sends `events` progress events one after another, each for
// one of the three newest rows (those in view: rows out of view are not in the document,
// so their events change nothing there), and times each from the command that emits it
// to the mutation of the list that shows it, counting the rows that mutation touched.
// The same round trip for an event no one listens to is the bridge's own share.
const char* kMeasureScript = R"JS(
  (async () => {
    const [rows, events, base] = arguments;
    const shell = window.__TARROW_SHELL__;
    const emit = (payload) => shell.invoke("event:emit", { event: "transfer", payload });
    const list = document.querySelector(".queue-list");
    const listed = () => document.querySelector(".queue .badge")?.textContent === String(rows);
    while (!listed()) await new Promise((r) => setTimeout(r, 20));
    const inDocument = document.querySelectorAll(".queue .transfer").length;
    await new Promise((r) => setTimeout(r, 200));
    const touchedRows = (records) => {
      const set = new Set();
      for (const rec of records) {
        const node = rec.target.nodeType === 1 ? rec.target : rec.target.parentElement;
        const row = node && node.closest(".transfer");
        set.add(row || node);
      }
      return set.size;
    };
    let waiting = null;
    const observer = new MutationObserver((records) => {
      if (waiting) { const w = waiting; waiting = null; w(records); }
    });
    observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    const times = [], touched = [];
    for (let k = 0; k < events; k++) {
      const id = base + rows - 1 - (k % 3);
      const seen = new Promise((r) => (waiting = r));
      const t0 = performance.now();
      await emit({ id, state: "active", transferred: 1000 + k * 1000, total: 10000000, current: "/f", message: null });
      const records = await seen;
      times.push(performance.now() - t0);
      touched.push(touchedRows(records));
    }
    observer.disconnect();
    const idle = [];
    for (let k = 0; k < events; k++) {
      const t0 = performance.now();
      await shell.invoke("event:emit", { event: "bench-nobody", payload: k });
      idle.push(performance.now() - t0);
    }
    done({ times, touched, idle, inDocument });
  })();
)JS";

// Ends the rows [from, to) and clears them, so the next round starts from an empty list.
const char* kEndScript = R"JS(
  (async () => {
    const [from, to] = arguments;
    const shell = window.__TARROW_SHELL__;
    for (let id = from; id < to; id++)
      await shell.invoke("event:emit", { event: "transfer",
        payload: { id, state: "done", transferred: 1, total: 1, current: null, message: null } });
    await new Promise((r) => setTimeout(r, 200));
    [...document.querySelectorAll(".queue-head button")].find((b) => b.textContent === "Clear finished").click();
    done(null);
  })();
)JS";

// `transfers` transfers, each sending an event every 120 ms for `seconds`, while every
// frame's start is recorded; with none, the web view's own frame rhythm on this display.
const char* kFramesScript = R"JS(
  (async () => {
    const [seconds, base, transfers] = arguments;
    const shell = window.__TARROW_SHELL__;
    const emit = (payload) => shell.invoke("event:emit", { event: "transfer", payload });
    const frames = [];
    let running = true;
    const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const timers = [];
    let sent = 0;
    for (let i = 0; i < transfers; i++) {
      let bytes = 0;
      await emit({ id: base + i, state: "queued", transferred: 0, total: null, current: null, message: null });
      timers.push(setInterval(() => {
        bytes += 1_500_000 + i * 10_000;
        sent++;
        emit({ id: base + i, state: "active", transferred: bytes, total: 2_000_000_000, current: "/data/file" + i, message: null });
      }, 120));
    }
    await new Promise((r) => setTimeout(r, seconds * 1000));
    timers.forEach(clearInterval);
    running = false;
    const gaps = [];
    for (let i = 1; i < frames.length; i++) gaps.push(frames[i] - frames[i - 1]);
    done({ gaps, sent });
  })();
)JS";

}  // namespace

int main() {
    // The page tests' environment: their display variable, a home of our own.
    if (!tarrow::e2e::display() && std::getenv("DISPLAY")) setenv("TARROW_DISPLAY", std::getenv("DISPLAY"), 1);
    if (!tarrow::e2e::display()) {
        std::fprintf(stderr, "queue_view: needs a display ($TARROW_DISPLAY or $DISPLAY)\n");
        return 2;
    }
    fs::path home = fs::temp_directory_path() / ("tarrow-bench-queue-" + std::to_string(getpid()));
    fs::create_directories(home / "home");
    int port = tarrow::e2e::free_port();
    pid_t driver = tarrow::e2e::spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                                      tarrow::e2e::child_environment(home / "home", home / "asan"), home / "driver.log");
    if (driver < 0) {
        std::fprintf(stderr, "queue_view: cannot start WebKitWebDriver\n");
        return 1;
    }
    int status = 0;
    try {
        WebDriverClient client(port);
        for (int i = 0; i < 100 && !client.ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.start_session(TARROW_APP_BINARY);
        // Filling a thousand rows one event at a time outlasts the driver's default 30 s.
        client.request("POST", "/session/" + client.session() + "/timeouts", {{"script", 600000}});
        PageHelpers::drive(&client);
        PageHelpers::wait_for("return !!document.querySelector('.queue-list');", {}, 10000);

        std::printf("queue view, in the real web view (times from the emitting command to the list's mutation)\n");
        double small_median = 0;
        for (int rows : {10, 1000}) {
            int base = rows * 10000;
            for (int from = 0; from < rows; from += 100)
                PageHelpers::js_async(kFillScript, json::array({base + from, base + std::min(rows, from + 100)}));
            json r = PageHelpers::js_async(kMeasureScript, json::array({rows, 200, base}));
            for (int from = 0; from < rows; from += 100)
                PageHelpers::js_async(kEndScript, json::array({base + from, base + std::min(rows, from + 100)}));
            auto times = sorted_numbers(r["times"]);
            auto idle = sorted_numbers(r["idle"]);
            auto touched = sorted_numbers(r["touched"]);
            double max_touched = touched.empty() ? 0 : *std::max_element(touched.begin(), touched.end());
            double median = percentile(times, 0.5);
            if (rows == 10) small_median = median;
            std::printf("  %4d rows (%d in the document): per event median %.3f ms, p95 %.3f ms (bridge alone: median %.3f ms); "
                        "rows touched per event: max %.0f\n",
                        rows, r["inDocument"].get<int>(), median, percentile(times, 0.95), percentile(idle, 0.5), max_touched);
            if (rows == 1000)
                std::printf("  1,000 rows against 10 rows: %.2fx the time per event\n", small_median > 0 ? median / small_median : 0.0);
        }

        for (int transfers : {0, 10}) {
            json f = PageHelpers::js_async(kFramesScript, json::array({6, 90000000 + transfers * 100, transfers}));
            auto gaps = sorted_numbers(f["gaps"]);
            size_t over = 0;
            for (double g : gaps) over += g > 50.0;
            double worst = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
            std::printf("%2d transfers, an event each every 120 ms for 6 s (%d events): %zu frames, frame time median %.1f ms, "
                        "p95 %.1f ms, max %.1f ms; frames over 50 ms: %zu%s\n",
                        transfers, f["sent"].get<int>(), gaps.size(), percentile(gaps, 0.5), percentile(gaps, 0.95), worst, over,
                        transfers ? " (target: none)" : " (the idle page, for scale)");
        }
        client.end_session();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "queue_view: %s\n", e.what());
        status = 1;
    }
    kill(driver, SIGTERM);
    tarrow::e2e::wait_exit(driver, std::chrono::seconds(10));
    fs::remove_all(home);
    return status;
}
