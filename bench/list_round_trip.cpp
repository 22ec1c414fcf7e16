// A big local listing carried into the page of the real application: the local_list
// round trip seen from the page (the native listing, its JSON text, the hand-over to
// the web view and the page's parse) against the native listing alone (list, sort,
// reply text, as bench_local_list measures it) in the same run, and the application's
// own memory idle, right after the listings and each second after. (The pane's own
// store and rows are pane_rows's.)
// Usage: list_round_trip [entries]  (100,000 by default). A display comes from
// $TARROW_DISPLAY, $DISPLAY or an Xvfb of our own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_session.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"

namespace fs = std::filesystem;
using tarrow::e2e::json;

namespace {

const char* kAsync = "const done = arguments[arguments.length - 1];\n";

// The command's round trip until the page holds the parsed listing, then the page's
// parse alone of a text of the same size.
const char* kRoundTrip = R"JS(
(async () => {
  const [path] = arguments;
  // A reply handed over by token shows as the fetch of its text: when it started (the
  // native work and the bridge's answer before it), when its headers came, and when
  // the page held it parsed.
  const plain = window.fetch;
  let handoff = null;
  window.fetch = (url, init) => {
    const start = performance.now();
    return plain(url, init).then((response) => {
      const headers = performance.now();
      const json = response.json.bind(response);
      response.json = () => json().then((v) => {
        handoff = { before: start - t0, first: headers - start, body: performance.now() - headers };
        return v;
      });
      return response;
    });
  };
  const t0 = performance.now();
  let listing;
  try {
    listing = await window.__TARROW_SHELL__.invoke("local_list", { path });
  } catch (e) {
    window.fetch = plain;
    done({ error: String(e) });
    return;
  }
  const trip = performance.now() - t0;
  window.fetch = plain;
  const text = JSON.stringify(listing);
  const t1 = performance.now();
  JSON.parse(text);
  const parse = performance.now() - t1;
  done({ trip, parse, handoff, entries: listing.entries.length, chars: text.length });
})();
)JS";

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long rss_kb(pid_t pid) {
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The application the driver started: the newest process running our binary.
pid_t find_app() {
    fs::path binary = fs::canonical(TARROW_APP_BINARY);
    pid_t found = -1;
    unsigned long long newest = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) != binary || ec) continue;
        std::string stat = read_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Field 22, the start time, is the 20th after the command name.
        const char* p = stat.c_str() + close + 2;
        for (int field = 0; field < 19 && *p; ++p)
            if (*p == ' ') ++field;
        unsigned long long start = std::strtoull(p, nullptr, 10);
        if (found < 0 || start > newest) found = std::stoi(name), newest = start;
    }
    return found;
}

void make_folder(const fs::path& folder, long count) {
    fs::create_directories(folder);
    for (long i = 0; i < count; ++i) {
        // The names of bench_local_list: mixed case, digits and non-ASCII.
        std::string name = (i % 3 == 0 ? "File_" : i % 3 == 1 ? "file-" : "ÄRGER ") + std::to_string((i * 7919) % count);
        int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
}

// The native listing alone, best of three: list, sort and the reply text, written
// through a value tree (as bench_local_list does) or straight from the listing (as the
// command does now). Every run's time goes to `all` too: the stats of 100,000 files
// vary much between runs, and the spread says how far a ratio can be trusted.
double native_listing_ms(const fs::path& folder, bool tree, std::vector<double>& all) {
    double best = 1e12;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto listing = tarrow::local_list_blocking(folder.string());
        if (!listing) throw std::runtime_error(listing.error());
        std::string text = tree ? tarrow::json_text(tarrow::listing_json(*listing)) : tarrow::listing_json_text(*listing);
        all.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        best = std::min(best, all.back());
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarrow::e2e;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    long count = argc > 1 ? std::atol(argv[1]) : 100000;
    pid_t xvfb = -1;
    if (!display()) {
        const char* d = std::getenv("DISPLAY");
        std::string name = d && *d ? d : "";
        if (name.empty()) {
            name = ":" + std::to_string(150 + getpid() % 50);
            xvfb = spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, "/dev/null");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        setenv("TARROW_DISPLAY", name.c_str(), 1);
    }
    int status = 0;
    try {
        fs::path folder;
        AppSession session("list-round-trip", [&](const fs::path& home) {
            folder = home / "big";
            std::printf("making a folder of %ld entries...\n", count);
            make_folder(folder, count);
        });
        WebDriverClient& client = session.client();
        client.request("POST", "/session/" + client.session() + "/timeouts", {{"script", 300000}});
        for (int i = 0; i < 200; ++i) {
            if (client.execute("return !!document.querySelector('main.panes .pane .list');").get<bool>()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_t app = find_app();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        long idle = rss_kb(app);

        // Alternating, so both see the same machine.
        std::vector<double> native_tree, native_direct, trips, parses, every_tree, every_direct;
        json last;
        for (int round = 0; round < 3; ++round) {
            native_tree.push_back(native_listing_ms(folder, true, every_tree));
            native_direct.push_back(native_listing_ms(folder, false, every_direct));
            last = client.execute_async(std::string(kAsync) + kRoundTrip, json::array({folder.string()}));
            if (last.contains("error")) throw std::runtime_error("local_list failed: " + last["error"].get<std::string>());
            trips.push_back(last["trip"].get<double>());
            parses.push_back(last["parse"].get<double>());
        }
        long after_trips = rss_kb(app);
        // The page drops what it parsed; the application's copies go as the shell lets them.
        std::vector<long> later;
        int back_after = -1;
        for (int second = 1; second <= 20; ++second) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            later.push_back(rss_kb(app));
            if (back_after < 0 && later.back() <= idle * 13 / 10) back_after = second;
        }

        double n = median(native_tree), d = median(native_direct), t = median(trips);
        std::printf("\n%ld entries, %ld characters of JSON\n", last["entries"].get<long>(), last["chars"].get<long>());
        std::printf("  native listing alone, text through a value tree   %8.1f ms  (bench_local_list's measure)\n", n);
        std::printf("  native listing alone, text written directly       %8.1f ms  (what the command does)\n", d);
        std::printf("  local_list round trip, parsed in the page          %8.1f ms  (ratio %.2f to the first, %.2f to the "
                    "second; goal <= 1.20)\n",
                    t, t / n, t / d);
        std::printf("    of which the page's JSON.parse                    %8.1f ms\n", median(parses));
        auto range = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return std::make_pair(v.front(), v.back());
        };
        auto [tree_lo, tree_hi] = range(every_tree);
        auto [direct_lo, direct_hi] = range(every_direct);
        auto [trip_lo, trip_hi] = range(trips);
        std::printf("  spread over every run: native through a tree %.0f-%.0f ms, written directly %.0f-%.0f ms "
                    "(median %.0f); round trips %.0f-%.0f ms\n",
                    tree_lo, tree_hi, direct_lo, direct_hi, median(every_direct), trip_lo, trip_hi);
    if (last["handoff"].is_object()) {
        const json& h = last["handoff"];
        std::printf("    handed over by token (last trip): fetch started after %.1f ms, its headers %.1f ms later, "
                    "then the text read and parsed in %.1f ms\n",
                    h["before"].get<double>(), h["first"].get<double>(), h["body"].get<double>());
    } else {
        std::printf("    answered through the bridge's own reply (no hand-over)\n");
    }
        std::printf("  application's memory: idle %.1f MB, right after 3 round trips %.1f MB (%.2f x idle)\n",
                    idle / 1024.0, after_trips / 1024.0, static_cast<double>(after_trips) / idle);
        std::printf("    then each second:");
        for (long kb : later) std::printf(" %.0f", kb / 1024.0);
        std::printf(" MB\n");
        if (back_after > 0)
            std::printf("    within 1.3 x idle after %d s (%.2f x idle after 20 s)\n", back_after,
                        static_cast<double>(later.back()) / idle);
        else
            std::printf("    not within 1.3 x idle after 20 s (%.2f x)\n", static_cast<double>(later.back()) / idle);
        session.stop();
        for (const std::string& problem : session.problems()) std::fprintf(stderr, "list_round_trip: %s\n", problem.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "list_round_trip: %s\n", e.what());
        status = 1;
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        wait_exit(xvfb, std::chrono::seconds(5));
    }
    return status;
}
