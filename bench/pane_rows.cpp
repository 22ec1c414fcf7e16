// Rows of a file pane in the real application's web view: for folders of 10,000 and
// 100,000 entries, the time from the listing's answer to its rows painted, the time of
// a selection change and how many rows it touches, and the longest scroll frame. For
// scale, the same rows built with plain DOM calls in the same web view are timed too.
// A display comes from $TARROW_DISPLAY, $DISPLAY or an Xvfb of our own.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/app_session.hpp"

namespace fs = std::filesystem;
using tarrow::e2e::json;

namespace {

// Loads `path` into the local pane through its path field and times it in the page:
// the listing's own round trip (asked once directly), the submit until the rows are in
// the document, and until they are painted (two animation frames later).
const char* kLoad = R"JS(
(async () => {
  const [path, count] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const t0 = performance.now();
  await window.__TARROW_SHELL__.invoke("local_list", { path });
  const reply = performance.now() - t0;
  const pane = document.querySelector("main.panes > .pane:first-of-type");
  const field = pane.querySelector("input.path");
  const list = pane.querySelector(".list");
  const footer = pane.querySelector(".pane-foot span");
  let inDom = 0;
  const seen = new MutationObserver(() => {
    if (!inDom && footer.textContent === count + " items") inDom = performance.now();
  });
  seen.observe(pane, { subtree: true, childList: true, characterData: true });
  const start = performance.now();
  field.value = path;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.form.requestSubmit();
  // A count below 0: any listing of the path will do.
  const landed = () => count < 0 ? field.value === path && !footer.textContent.startsWith("Loading")
                                 : footer.textContent === count + " items";
  await new Promise((r) => setTimeout(r, 0));
  while (!landed()) await new Promise((r) => setTimeout(r, 0));
  await frame();
  const painted = await frame();
  seen.disconnect();
  done({ reply, total: painted - start, dom: inDom - start,
         rows: list.querySelectorAll(".row:not(.head):not(.up)").length });
})();
)JS";

// A click on one row, then a Shift-click 100 rows further: time until painted and the
// rows whose class changed.
const char* kSelect = R"JS(
(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const list = document.querySelector("main.panes > .pane:first-of-type .list");
  const rows = list.querySelectorAll(".row:not(.head):not(.up)");
  const click = async (row, shiftKey) => {
    const touched = new Set();
    const seen = new MutationObserver((records) => records.forEach((r) => touched.add(r.target)));
    seen.observe(list, { subtree: true, attributes: true, attributeFilter: ["class"] });
    const start = performance.now();
    row.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey }));
    const script = performance.now() - start;
    await frame();
    const painted = (await frame()) - start;
    seen.takeRecords().forEach((r) => touched.add(r.target));
    seen.disconnect();
    return { script, painted, touched: touched.size };
  };
  await click(rows[10], false);
  await frame();
  const single = await click(rows[Math.floor(rows.length / 2)], false);
  await frame();
  const range = await click(rows[Math.floor(rows.length / 2) + 100], true);
  done({ single, range });
})();
)JS";

// Scrolls the list 30 frames, a screen at a time, and gives the frame times.
const char* kScroll = R"JS(
(async () => {
  const list = document.querySelector("main.panes > .pane:first-of-type .list");
  list.scrollTop = 0;
  const times = [];
  let last = await new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 30; i++) {
    list.scrollTop += list.clientHeight;
    const now = await new Promise((r) => requestAnimationFrame(r));
    times.push(now - last);
    last = now;
  }
  times.sort((a, b) => a - b);
  done({ median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1] });
})();
)JS";

// The same rows (the same cells, icon included) built with plain DOM calls, in a list
// laid over the other pane.
const char* kReference = R"JS(
(async () => {
  const [path] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const listing = await window.__TARROW_SHELL__.invoke("local_list", { path });
  const icon = document.querySelector(".list > .row:not(.head):not(.up) .entry-icon");
  const list = document.querySelector("main.panes > .pane:last-of-type");
  const box = document.createElement("div");
  box.className = "list";
  box.dataset.hidden = "type";
  box.style.cssText = "position:absolute; inset:0; z-index:50; background: var(--panel)";
  list.style.position = "relative";
  list.appendChild(box);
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
    const type = document.createElement("span");
    type.className = "muted col-type";
    type.textContent = "TXT file";
    const date = document.createElement("span");
    date.className = "date col-modified";
    date.textContent = String(e.modified);
    row.append(name, size, type, date);
    box.appendChild(row);
  }
  await frame();
  const painted = (await frame()) - start;
  box.remove();
  done({ painted });
})();
)JS";

std::string make_folder(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%06d.txt", i);
        std::ofstream(dir / name);
    }
    return dir.string();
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
    std::vector<std::pair<std::string, int>> folders;
    int status = 0;
    try {
        AppSession session("pane-rows", [&](const fs::path& home) {
            for (int count : counts) {
                std::printf("making a folder of %d entries...\n", count);
                folders.emplace_back(make_folder(home / ("rows-" + std::to_string(count)), count), count);
            }
        });
        WebDriverClient& client = session.client();
        const fs::path home = session.home();
        // The 100,000-row folder takes longer than the driver's default 30 s per script.
        client.request("POST", "/session/" + client.session() + "/timeouts", {{"script", 300000}});
        PageHelpers::drive(&client);
        PageHelpers::wait_for("return !!document.querySelector('main.panes .pane .list');", {}, 10000);
        for (const auto& [path, count] : folders) {
            // Back home first, so the folder is loaded afresh.
            std::printf("loading the home folder...\n");
            PageHelpers::js_async(kLoad, json::array({home.string(), -1}));
            std::printf("loading %d entries...\n", count);
            json load = PageHelpers::js_async(kLoad, json::array({path, count}));
            double render = load["total"].get<double>() - load["reply"].get<double>();
            std::printf("\n%d entries (%d rows)\n", count, load["rows"].get<int>());
            std::printf("  local_list round trip         %8.1f ms\n", load["reply"].get<double>());
            std::printf("  submit -> rows in the DOM     %8.1f ms\n", load["dom"].get<double>());
            std::printf("  submit -> rows painted        %8.1f ms\n", load["total"].get<double>());
            std::printf("  reply -> rows painted         %8.1f ms  (goal < %d ms)\n", render, count <= 10000 ? 300 : 3000);
            json select = PageHelpers::js_async(kSelect);
            for (const char* kind : {"single", "range"})
                std::printf("  selection change (%-6s)     %8.1f ms script, %6.1f ms painted, %d rows touched (goal < 16 ms)\n",
                            kind, select[kind]["script"].get<double>(), select[kind]["painted"].get<double>(),
                            select[kind]["touched"].get<int>());
            json scroll = PageHelpers::js_async(kScroll);
            std::printf("  scroll frames                 median %.1f ms, p95 %.1f ms, max %.1f ms (goal < 50 ms)\n",
                        scroll["median"].get<double>(), scroll["p95"].get<double>(), scroll["max"].get<double>());
            json reference = PageHelpers::js_async(kReference, json::array({path}));
            std::printf("  plain DOM rows painted        %8.1f ms  (ratio %.2f)\n", reference["painted"].get<double>(),
                        render / reference["painted"].get<double>());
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
