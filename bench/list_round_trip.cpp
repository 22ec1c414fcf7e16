// A big local listing carried into the page of the real application: the local_list
// round trip seen from the page (the native listing, its JSON text, the hand-over to
// the web view and the page's parse) against the native listing alone (list, sort,
// reply text), written as the command writes it, with every entry read first, and
// through a value tree as bench_local_list measures it, all in the same run and after
// the same rest; and the application's own memory idle, right after the listings and
// each second after. (The pane's own store and rows are pane_rows's.)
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

#include "app_memory.hpp"
#include "own_display.hpp"
#include "e2e/app_session.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"

namespace fs = std::filesystem;
using tarrow::e2e::json;

using bench::find_app;
using bench::rss_kb;

namespace {

const char* kAsync = "const done = arguments[arguments.length - 1];\n";

// The command's round trip until the page holds the parsed listing, then the page's
// parse alone of a text of the same size.
const char* kRoundTrip = R"JS(
(async () => {
  const [path] = arguments;
  // A reply handed over by token shows as the fetch of its body: when it started (the
  // native work and the bridge's answer before it), when its headers came, and when
  // the page held the value (the body read and parsed, as frames or whole).
  const plain = window.fetch;
  let fetched = null;
  window.fetch = (url, init) => {
    const start = performance.now();
    return plain(url, init).then((response) => {
      fetched = { start, headers: performance.now() };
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
  const held = performance.now();
  const handoff = fetched && { before: fetched.start - t0, first: fetched.headers - fetched.start, body: held - fetched.headers };
  const trip = held - t0;
  window.fetch = plain;
  const text = JSON.stringify(listing);
  const t1 = performance.now();
  JSON.parse(text);
  const parse = performance.now() - t1;
  done({ trip, parse, handoff, entries: listing.entries.length, chars: text.length });
})();
)JS";

void make_folder(const fs::path& folder, long count) {
    fs::create_directories(folder);
    for (long i = 0; i < count; ++i) {
        // The names of bench_local_list: mixed case, digits and non-ASCII.
        std::string name = (i % 3 == 0 ? "File_" : i % 3 == 1 ? "file-" : "ÄRGER ") + std::to_string((i * 7919) % count);
        int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
}

// How the native listing alone is written, timed once each: list, sort and the reply
// text.
enum class Native {
    streamed,  // as the command does it: the text written while the metadata is read
    direct,    // every entry read first, then the text written straight from the listing
    tree,      // through a value tree, as bench_local_list measures it
};

double native_listing_ms(const fs::path& folder, Native how) {
    auto start = std::chrono::steady_clock::now();
    std::string text;
    if (how == Native::streamed) {
        // The first entries as the command writes them, then pieces of the shell's frame size.
        auto opened = tarrow::local_list_open(folder.string());
        if (!opened) throw std::runtime_error(opened.error());
        tarrow::StreamedListing reply = tarrow::listing_reply(std::move(*opened));
        std::vector<std::string> pieces = std::move(reply.first);
        if (reply.rest) {
            pieces.emplace_back();
            while (reply.rest->next(pieces.back(), std::size_t(256) << 10)) pieces.emplace_back();
        }
        text = tarrow::listing_text(reply.head, pieces);
    } else {
        auto listing = tarrow::local_list_blocking(folder.string());
        if (!listing) throw std::runtime_error(listing.error());
        text = how == Native::tree ? tarrow::json_text(tarrow::listing_json(*listing)) : tarrow::listing_json_text(*listing);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarrow::e2e;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    long count = argc > 1 ? std::atol(argv[1]) : 100000;
    bench::OwnDisplay own_display;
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

        // Every measure runs once after the same rest, alternating, so that all see the
        // same machine: on this kind of machine a listing that follows a second of
        // quiet can take up to half again as long as one right after another, and the
        // round trip always follows a quiet page. Listings back to back are printed too.
        constexpr int kRounds = 7;
        const auto rest = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
        const Native kinds[] = {Native::streamed, Native::direct, Native::tree};
        std::vector<double> native[3], trips, parses;
        json last;
        for (int round = 0; round < kRounds; ++round) {
            for (Native how : kinds) {
                rest();
                native[static_cast<int>(how)].push_back(native_listing_ms(folder, how));
            }
            rest();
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

        std::vector<double> warm[3];
        for (Native how : kinds)
            for (int i = 0; i < 3; ++i) warm[static_cast<int>(how)].push_back(native_listing_ms(folder, how));

        const Spread t = spread(trips);
        std::printf("\n%ld entries, %ld characters of JSON; medians of %d runs, each after 1 s of rest, with their "
                    "spread\n",
                    last["entries"].get<long>(), last["chars"].get<long>(), kRounds);
        const char* names[] = {"as the command writes it (metadata read while the text is written)",
                               "every entry read, then the text written directly",
                               "through a value tree (bench_local_list's measure)"};
        double reference[3];
        for (Native how : kinds) {
            const int k = static_cast<int>(how);
            const Spread n = spread(native[k]), w = spread(warm[k]);
            reference[k] = n.median;
            std::printf("  native listing alone, %s\n    %7.1f ms (%.0f-%.0f); three back to back %.0f-%.0f ms\n",
                        names[k], n.median, n.low, n.high, w.low, w.high);
        }
        std::printf("  local_list round trip, parsed in the page %.1f ms (%.0f-%.0f)\n", t.median, t.low, t.high);
        std::printf("    ratio %.2f to the native listing as the command writes it (goal <= 1.20); %.2f to every "
                    "entry read first; %.2f through a value tree\n",
                    t.median / reference[0], t.median / reference[1], t.median / reference[2]);
        std::printf("    of which the page's JSON.parse %.1f ms\n", median(parses));
        if (last["handoff"].is_object()) {
            const json& h = last["handoff"];
            std::printf("    handed over by token (last trip): fetch started after %.1f ms, its headers %.1f ms later, "
                        "then the body read and parsed in %.1f ms\n",
                        h["before"].get<double>(), h["first"].get<double>(), h["body"].get<double>());
        } else {
            std::printf("    answered through the bridge's own reply (no hand-over)\n");
        }
        std::printf("  application's memory: idle %.1f MB, right after the round trips %.1f MB (%.2f x idle)\n",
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
    return status;
}
