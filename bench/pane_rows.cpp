// Rows of a file pane in the real application's web view, for folders of 10,000 and
// 100,000 entries: the time from the listing's answer to its rows painted, the scroll
// frames, a selection change until its next frame, and the web process's memory with
// an empty folder, 10,000 and 100,000 entries shown. For scale, the same run times the
// page's idle frames, and rows built with plain DOM calls for the 10,000-entry folder.
// Each step runs in the page on its own and is polled for, so no step is bounded by one
// WebDriver call. A display comes from $TARROW_DISPLAY, $DISPLAY or an Xvfb of our own.
// Stylesheet variants are compared in the same run when $PANE_ROWS_VARIANTS names a file
// of lines "name|css"; with $PANE_ROWS_SHOTS naming a folder, each variant's pane is
// also saved there as a screenshot.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/app_session.hpp"
#include "frame_stats.hpp"

namespace fs = std::filesystem;
using tarrow::bench::percentile;
using tarrow::bench::sorted_numbers;
using tarrow::e2e::json;

namespace {

// Every step starts with this: it runs `step` and leaves its result (or its failure)
// in window.__bench for the poll below.
const char* kStart = R"JS(
  window.__bench = undefined;
  const step = async (...args) => { %BODY% };
  step(...arguments).then((value) => (window.__bench = { value }),
                          (e) => (window.__bench = { error: String(e && e.stack || e) }));
)JS";

const char* kHelpers = R"JS(
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const pane = document.querySelector("main.panes > .pane:first-of-type");
  const view = () => pane.querySelector(".list-view");
  const rows = () => [...pane.querySelectorAll(".list > .row:not(.up)")];
)JS";

// Loads `path` into the local pane through its path field: the listing's own round trip
// (asked once directly), then from the submit to the footer's count, and to the next
// frame after the rows are in the document. A reply handed over by token also tells when
// its body ended in the page during the load itself (`arrived`, else -1): a big
// listing's round trip varies too much from one call to the next to subtract another's.
const char* kLoad = R"JS(
  const [path, count] = args;
  const t0 = performance.now();
  await window.__TARROW_SHELL__.invoke("local_list", { path });
  const reply = performance.now() - t0;
  const field = pane.querySelector("input.path");
  const footer = pane.querySelector(".pane-foot span");
  let bodyEnd = -1;
  const plain = window.fetch;
  window.fetch = (url, init) => plain(url, init).then((response) => {
    const body = response.body;
    if (body) {
      const getReader = body.getReader.bind(body);
      body.getReader = () => {
        const reader = getReader();
        const read = reader.read.bind(reader);
        reader.read = () => read().then((step) => {
          if (step.done) bodyEnd = performance.now();
          return step;
        });
        return reader;
      };
    }
    return response;
  });
  const start = performance.now();
  field.value = path;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.form.requestSubmit();
  const landed = () => field.value === path && footer.textContent === count + " items";
  try {
    while (!landed()) await sleep(0);
  } finally {
    window.fetch = plain;
  }
  const inDom = performance.now() - start;
  const first = (await frame()) - start;
  const painted = (await frame()) - start;
  const arrived = bodyEnd < 0 ? -1 : bodyEnd - start;
  return { reply, arrived, inDom, first, painted, rows: rows().length };
)JS";

// The page's own frame rhythm with nothing to do, for scale.
const char* kIdle = R"JS(
  const times = [];
  let last = await frame();
  for (let i = 0; i < 60; i++) { const now = await frame(); times.push(now - last); last = now; }
  return times;
)JS";

// Scrolls the view 60 frames, a screen at a time, and gives each frame's time and the
// page script's share of it: from the scroll event reaching the document to the end of
// the list's own handler (a listener added after it on the view).
const char* kScroll = R"JS(
  const v = view();
  v.scrollTop = 0;
  await frame();
  const times = [], script = [];
  let began = 0;
  const begin = () => (began = performance.now());
  const end = () => script.push(performance.now() - began);
  document.addEventListener("scroll", begin, true);
  v.addEventListener("scroll", end);
  let last = await frame();
  for (let i = 0; i < 60; i++) {
    v.scrollTop += v.clientHeight;
    const now = await frame();
    times.push(now - last);
    last = now;
  }
  document.removeEventListener("scroll", begin, true);
  v.removeEventListener("scroll", end);
  v.scrollTop = 0;
  await frame();
  return { times, script };
)JS";

// A click on one row, then a Shift-click 10 rows further: the script's time, the time to
// the next frame, and the rows whose class changed.
const char* kSelect = R"JS(
  const list = pane.querySelector(".list");
  const click = async (row, shiftKey) => {
    const touched = new Set();
    const seen = new MutationObserver((records) => records.forEach((r) => touched.add(r.target)));
    seen.observe(list, { subtree: true, attributes: true, attributeFilter: ["class"] });
    await frame();
    const start = performance.now();
    row.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey }));
    const script = performance.now() - start;
    const next = (await frame()) - start;
    seen.takeRecords().forEach((r) => touched.add(r.target));
    seen.disconnect();
    return { script, next, touched: touched.size, selected: row.classList.contains("selected") };
  };
  const shown = rows();
  const single = await click(shown[5], false);
  const range = await click(shown[15], true);
  return { single, range };
)JS";

// The same rows (the same cells, icon included) built with plain DOM calls, in a list
// laid over the other pane.
const char* kReference = R"JS(
  const [path] = args;
  const listing = await window.__TARROW_SHELL__.invoke("local_list", { path });
  const icon = pane.querySelector(".list > .row:not(.up) .entry-icon");
  const other = document.querySelector("main.panes > .pane:last-of-type");
  const box = document.createElement("div");
  box.className = "list";
  box.style.cssText = "position:absolute; inset:0; z-index:50; overflow:auto; background: var(--panel)";
  other.style.position = "relative";
  other.appendChild(box);
  const start = performance.now();
  for (const e of listing.entries) {
    const row = document.createElement("div");
    row.className = "row";
    row.title = e.path;
    const name = document.createElement("span");
    name.className = "name";
    name.append(icon.cloneNode(true), e.name);
    const size = document.createElement("span");
    size.className = "num col-size";
    size.textContent = e.size + " B";
    const date = document.createElement("span");
    date.className = "date col-modified";
    date.textContent = String(e.modified);
    row.append(name, size, date);
    box.appendChild(row);
  }
  await frame();
  const painted = (await frame()) - start;
  box.remove();
  return { painted };
)JS";

std::string script(const char* body) {
    std::string s = kStart;
    std::string full = std::string(kHelpers) + body;
    s.replace(s.find("%BODY%"), 6, full);
    return s;
}

// Runs one step and polls for its result, for as long as `limit`.
json run(tarrow::e2e::WebDriverClient& client, const char* body, const json& args = json::array(),
         std::chrono::seconds limit = std::chrono::seconds(600)) {
    client.execute(script(body), args);
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        json r = client.execute("return window.__bench ?? null;");
        if (r.is_object()) {
            if (r.contains("error")) throw std::runtime_error("page: " + r["error"].get<std::string>());
            return r["value"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("a step did not finish in time");
}

std::string make_folder(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%06d.txt", i);
        std::ofstream(dir / name);
    }
    return dir.string();
}

// Resident memory in MiB of the processes below ours: the web process (the largest
// WebKitWebProcess) and the application itself.
struct Memory {
    double web = 0, app = 0;
};

Memory memory() {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string pid_text = entry.path().filename();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        pid_t pid = std::stoi(pid_text);
        parent[pid] = ppid;
        name[pid] = line.substr(open + 1, close - open - 1);
    }
    auto below_us = [&](pid_t pid) {
        for (int depth = 0; depth < 8 && pid > 1; ++depth) {
            pid = parent.count(pid) ? parent[pid] : 0;
            if (pid == getpid()) return true;
        }
        return false;
    };
    auto rss = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        double kib = 0;
        while (status >> key) {
            if (key == "VmRSS:") {
                status >> kib;
                break;
            }
            status.ignore(1 << 12, '\n');
        }
        return kib / 1024.0;
    };
    Memory m;
    for (const auto& [pid, comm] : name) {
        if (!below_us(pid)) continue;
        if (comm.starts_with("WebKitWebProces")) m.web = std::max(m.web, rss(pid));
        else if (comm.starts_with("tarrow")) m.app = std::max(m.app, rss(pid));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarrow::e2e;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    pid_t xvfb = -1;
    fs::path base = fs::temp_directory_path() / ("tarrow-pane-rows-xvfb-" + std::to_string(getpid()));
    fs::create_directories(base);
    if (!display()) {
        const char* d = std::getenv("DISPLAY");
        std::string name = d && *d ? d : "";
        if (name.empty()) {
            name = ":" + std::to_string(90 + getpid() % 50);
            xvfb = spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                         base / "xvfb.log");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        setenv("TARROW_DISPLAY", name.c_str(), 1);
    }
    // The folder sizes: 10,000 and 100,000 unless given.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10000, 100000};
    std::vector<std::pair<std::string, std::string>> variants;
    if (const char* file = std::getenv("PANE_ROWS_VARIANTS")) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (auto bar = line.find('|'); bar != std::string::npos)
                variants.emplace_back(line.substr(0, bar), line.substr(bar + 1));
    }
    std::vector<std::pair<std::string, int>> folders;
    std::string empty;
    int status = 0;
    try {
        AppSession session("pane-rows", [&](const fs::path& home) {
            empty = make_folder(home / "rows-0", 0);
            for (int count : counts) {
                std::printf("making a folder of %d entries...\n", count);
                folders.emplace_back(make_folder(home / ("rows-" + std::to_string(count)), count), count);
            }
        });
        WebDriverClient& client = session.client();
        for (int i = 0; i < 200; ++i) {
            if (client.execute("return !!document.querySelector('main.panes .pane .list');").get<bool>()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto settle = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); };

        run(client, kLoad, json::array({empty, 0}));
        settle();
        Memory idle_memory = memory();
        auto idle = sorted_numbers(run(client, kIdle));
        double idle_median = percentile(idle, 0.5);
        std::printf("\nidle page: frame median %.1f ms, p95 %.1f ms\n", idle_median, percentile(idle, 0.95));
        std::printf("memory with an empty folder: web process %.0f MiB, application %.0f MiB\n", idle_memory.web,
                    idle_memory.app);

        for (const auto& [path, count] : folders) {
            run(client, kLoad, json::array({empty, 0}));
            json load = run(client, kLoad, json::array({path, count}));
            const double arrived = load["arrived"].get<double>();
            const bool handed_over = arrived >= 0;
            double render = load["painted"].get<double>() - (handed_over ? arrived : load["reply"].get<double>());
            std::printf("\n%d entries (%d rows in the document)\n", count, load["rows"].get<int>());
            std::printf("  local_list round trip         %8.1f ms\n", load["reply"].get<double>());
            std::printf("  submit -> count shown         %8.1f ms\n", load["inDom"].get<double>());
            std::printf("  submit -> next frame          %8.1f ms\n", load["first"].get<double>());
            std::printf("  submit -> rows painted        %8.1f ms\n", load["painted"].get<double>());
            std::printf("  reply -> rows painted         %8.1f ms  (goal < %d ms; %s)\n", render,
                        count <= 10000 ? 100 : 300,
                        handed_over ? "from the reply's end in the page in the same load" : "the reply timed on its own");
            std::printf("  count shown -> rows painted   %8.1f ms  (the listing in the store until painted)\n",
                        load["painted"].get<double>() - load["inDom"].get<double>());
            json scrolled = run(client, kScroll);
            auto scroll = sorted_numbers(scrolled["times"]);
            auto scroll_script = sorted_numbers(scrolled["script"]);
            std::printf("  scroll frames                 median %.1f ms, p95 %.1f ms, max %.1f ms (goal < 16 / 33 ms); "
                        "median %.2fx the idle frame\n",
                        percentile(scroll, 0.5), percentile(scroll, 0.95), scroll.empty() ? 0.0 : scroll.back(),
                        idle_median > 0 ? percentile(scroll, 0.5) / idle_median : 0.0);
            std::printf("  scroll frames' page script    median %.1f ms, p95 %.1f ms\n", percentile(scroll_script, 0.5),
                        percentile(scroll_script, 0.95));
            // Each stylesheet variant is added to the page for one more scroll.
            for (const auto& [name, css] : variants) {
                client.execute("const s = document.createElement('style'); s.id = 'bench-variant'; "
                               "s.textContent = arguments[0]; document.head.append(s);",
                               json::array({css}));
                if (const char* shots = std::getenv("PANE_ROWS_SHOTS")) {
                    client.execute("document.querySelector('main.panes > .pane .list-view').scrollTop = 1000;");
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    std::ofstream(fs::path(shots) / (name + "-" + std::to_string(count) + ".png"), std::ios::binary)
                        << client.screenshot_png();
                }
                auto times = sorted_numbers(run(client, kScroll)["times"]);
                client.execute("document.getElementById('bench-variant').remove();");
                std::printf("  scroll frames, %-14s median %.1f ms, p95 %.1f ms, max %.1f ms; median %.2fx the idle "
                            "frame\n",
                            name.c_str(), percentile(times, 0.5), percentile(times, 0.95),
                            times.empty() ? 0.0 : times.back(), idle_median > 0 ? percentile(times, 0.5) / idle_median : 0.0);
            }
            json select = run(client, kSelect);
            for (const char* kind : {"single", "range"})
                std::printf("  selection (%-6s)             %6.2f ms script, %6.1f ms to the next frame (%.2fx the idle "
                            "frame), %d rows touched%s\n",
                            kind, select[kind]["script"].get<double>(), select[kind]["next"].get<double>(),
                            idle_median > 0 ? select[kind]["next"].get<double>() / idle_median : 0.0,
                            select[kind]["touched"].get<int>(), select[kind]["selected"].get<bool>() ? "" : " (NOT SELECTED)");
            settle();
            Memory shown = memory();
            std::printf("  memory shown                  web process %.0f MiB (%.2fx the empty folder), application "
                        "%.0f MiB (%.2fx)\n",
                        shown.web, idle_memory.web > 0 ? shown.web / idle_memory.web : 0.0, shown.app,
                        idle_memory.app > 0 ? shown.app / idle_memory.app : 0.0);
            // Plain DOM rows for all entries take minutes at 100,000: only the smaller folder.
            if (count <= 10000) {
                json reference = run(client, kReference, json::array({path}));
                std::printf("  plain DOM rows painted        %8.1f ms  (windowed / plain DOM: %.3f)\n",
                            reference["painted"].get<double>(), render / reference["painted"].get<double>());
            }
        }
        session.stop();
        for (const std::string& problem : session.problems()) std::fprintf(stderr, "pane_rows: %s\n", problem.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pane_rows: %s\n", e.what());
        status = 1;
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        wait_exit(xvfb, std::chrono::seconds(5));
    }
    fs::remove_all(base);
    return status;
}
