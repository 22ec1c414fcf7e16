// The application's memory after large replies that never reach the page: many listings
// at once that each fail past the listing's size limit, then as many that the page gives
// up while they are on their way. Prints the application's memory idle, at its peak and
// each second after, and its ratio to idle after 10 s (goal: at most 1.3).
// Usage: reply_memory [listings] [names]  (24 listings of 150,000 names by default; the
// given-up listings are a sixth as long, so that they succeed). A display comes from
// $TARROW_DISPLAY, $DISPLAY or an Xvfb of our own; the FTP servers are scripted here.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_memory.hpp"
#include "own_display.hpp"
#include "e2e/app_session.hpp"
#include "integration/ftp/fake_ftp_server.hpp"

namespace fs = std::filesystem;
using bench::find_app;
using bench::rss_kb;
using tarrow::e2e::json;

namespace {

// A listing of `names` lines of long names: past the 64 MiB limit at 150,000.
std::string make_listing(long names) {
    std::string text;
    text.reserve(static_cast<std::size_t>(names) * 470);
    for (long i = 0; i < names; ++i) {
        std::string name = "entry-" + std::to_string(i) + "-";
        name.append(400 - name.size(), static_cast<char>('a' + i % 26));
        text += "-rw-r--r--   1 owner group " + std::to_string(1000 + i % 9000) + " Jan 01 00:00 " + name + "\r\n";
    }
    return text;
}

// One session's server: login, then PWD, CWD and LIST of `listing` as often as asked.
ftp_test::FakeFtpServer::Script serve(const std::string& listing) {
    return [&listing](ftp_test::FakeSession& s) {
        s.login();
        for (auto c = s.command(); c; c = s.command()) {
            if (c->starts_with("PWD")) s.send("257 \"/big\" is the folder\r\n");
            else if (c->starts_with("CWD")) s.send("250 OK\r\n");
            else if (c->starts_with("PASV")) s.answer_pasv();
            else if (c->starts_with("LIST")) {
                s.send("150 Here it comes\r\n");
                int data = s.accept_data();
                if (data >= 0) {
                    ftp_test::send_all(data, listing);
                    ::close(data);
                }
                s.send("226 Done\r\n");
            } else if (c->starts_with("ABOR")) s.send("226 Aborted\r\n");
            else if (c->starts_with("NOOP") || c->starts_with("TYPE")) s.send("200 OK\r\n");
            else if (c->starts_with("QUIT")) {
                s.send("221 Bye\r\n");
                return;
            } else s.send("502 Not here\r\n");
        }
    };
}

// Connects a session to each port; gives their ids.
const char* kConnect = R"JS(
const [ports] = arguments;
Promise.all(ports.map((port) => window.__TARROW_SHELL__.invoke("connect", {
  params: { protocol: "ftp", host: "127.0.0.1", port, user: "bench", password: "bench" },
}))).then((r) => done({ ids: r.map((c) => c.sessionId) }), (e) => done({ error: String(e) }));
)JS";

// Every session lists "/big" at once; `abandon` gives each call up as soon as it has been
// made, so that its reply is dropped. Gives each outcome.
const char* kListAll = R"JS(
const [ids, abandon] = arguments;
const calls = ids.map((sessionId) => {
  const control = new AbortController();
  const call = window.__TARROW_SHELL__.invoke("remote_list", { sessionId, path: "/big" }, control.signal);
  if (abandon) setTimeout(() => control.abort(), 0);
  return call.then((l) => "listed " + l.entries.length, (e) => String(e));
});
Promise.all(calls).then((outcomes) => done({ outcomes }));
)JS";

struct Round {
    long before = 0, peak = 0;
    std::vector<long> later;
    std::vector<std::string> outcomes;
};

// Runs `script`, watching the application's memory meanwhile and for 20 s after.
Round run_round(tarrow::e2e::WebDriverClient& client, pid_t app, const json& ids, bool abandon) {
    Round round;
    round.before = rss_kb(app);
    std::atomic<bool> running{true};
    std::atomic<long> peak{round.before};
    std::thread watch([&] {
        while (running) {
            long now = rss_kb(app);
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    json r = client.execute_async(std::string(tarrow::e2e::kAsyncPrologue) + kListAll, json::array({ids, abandon}));
    running = false;
    watch.join();
    round.peak = peak;
    for (const json& o : r["outcomes"]) round.outcomes.push_back(o.get<std::string>());
    for (int second = 1; second <= 20; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        round.later.push_back(rss_kb(app));
    }
    return round;
}

void report(const char* what, const Round& round, long idle) {
    std::vector<std::string> kinds = round.outcomes;
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::printf("\n%s\n  outcomes:", what);
    for (const std::string& k : kinds)
        std::printf(" %ldx \"%s\"", static_cast<long>(std::count(round.outcomes.begin(), round.outcomes.end(), k)),
                    k.c_str());
    std::printf("\n  memory: before %.0f MB, peak %.0f MB; then each second:", round.before / 1024.0, round.peak / 1024.0);
    int back_after = -1;
    for (std::size_t i = 0; i < round.later.size(); ++i) {
        std::printf(" %.0f", round.later[i] / 1024.0);
        if (back_after < 0 && round.later[i] <= idle * 13 / 10) back_after = static_cast<int>(i) + 1;
    }
    std::printf(" MB\n  after 10 s %.2f x idle (goal <= 1.30); ", static_cast<double>(round.later[9]) / idle);
    if (back_after > 0) std::printf("within 1.3 x idle after %d s\n", back_after);
    else std::printf("not within 1.3 x idle after 20 s\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarrow::e2e;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long listings = argc > 1 ? std::atol(argv[1]) : 24;
    const long names = argc > 2 ? std::atol(argv[2]) : 150000;
    bench::OwnDisplay own_display;
    int status = 0;
    try {
        const std::string too_long = make_listing(names);
        const std::string given_up = make_listing(names / 6);
        std::vector<std::unique_ptr<ftp_test::FakeFtpServer>> failing, dropped;
        json failing_ports = json::array(), dropped_ports = json::array();
        for (long i = 0; i < listings; ++i) {
            failing.push_back(std::make_unique<ftp_test::FakeFtpServer>(serve(too_long)));
            failing_ports.push_back(failing.back()->port());
            dropped.push_back(std::make_unique<ftp_test::FakeFtpServer>(serve(given_up)));
            dropped_ports.push_back(dropped.back()->port());
        }

        AppSession session("reply-memory");
        WebDriverClient& client = session.client();
        client.request("POST", "/session/" + client.session() + "/timeouts", {{"script", 600000}});
        for (int i = 0; i < 200; ++i) {
            if (client.execute("return !!document.querySelector('main.panes .pane .list');").get<bool>()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const pid_t app = find_app();
        json failing_ids = client.execute_async(std::string(kAsyncPrologue) + kConnect, json::array({failing_ports}));
        json dropped_ids = client.execute_async(std::string(kAsyncPrologue) + kConnect, json::array({dropped_ports}));
        if (failing_ids.contains("error")) throw std::runtime_error("connect failed: " + failing_ids["error"].dump());
        if (dropped_ids.contains("error")) throw std::runtime_error("connect failed: " + dropped_ids["error"].dump());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long idle = rss_kb(app);
        std::printf("%ld sessions each way; the application idle at %.0f MB\n", listings, idle / 1024.0);

        Round failed = run_round(client, app, failing_ids["ids"], false);
        report(("listings of " + std::to_string(names) + " long names, all at once, each past the size limit").c_str(),
               failed, idle);
        Round gave_up = run_round(client, app, dropped_ids["ids"], true);
        report(("listings of " + std::to_string(names / 6) + " long names, all at once, each given up by the page")
                   .c_str(),
               gave_up, idle);
        session.stop();
        for (const std::string& problem : session.problems()) std::fprintf(stderr, "reply_memory: %s\n", problem.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reply_memory: %s\n", e.what());
        status = 1;
    }
    return status;
}
