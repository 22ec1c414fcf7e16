// Keys and queueing in the real application under Xvfb, driven through WebKitWebDriver
// against the sshd of the fixtures: a key press never answers the question it opened,
// the arrow keys keep the row they reach in view, a selection's finished uploads list
// their destination a few times rather than once per file, and a disconnect stops a
// selection's queueing at once with one line, and a remote folder left while it still
// loads gives way to the next one at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "e2e/display_capture.hpp"
#include "e2e/page_suite.hpp"
#include "integration/ftp/fake_ftp_server.hpp"
#include "integration/ftp/fake_listings.hpp"

namespace tarrow::e2e {
namespace {

namespace fs = std::filesystem;
using namespace keys;
using namespace std::chrono_literals;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// `count` small files named `stem`-0000 on in `dir`.
void make_files(const fs::path& dir, const std::string& stem, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%04d.txt", stem.c_str(), i);
        std::ofstream(dir / name) << name << "\n";
    }
}

const char* kHelpers = R"JS(
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];
  const pane = (side) => $(side === "local" ? "main.panes > .pane:first-of-type" : "main.panes > .pane:last-of-type");
  const logLines = () => $$(".log-line").map((l) => l.textContent.slice(l.querySelector("time").textContent.length + 1));
  const calls = (cmd) => (window.__tarrowCalls || {})[cmd] || 0;
  const settled = (side) => !$(".pane-foot span", pane(side)).textContent.startsWith("Loading");
  // The queue's rows, counted from the height of the windowed list.
  const queueRows = () => {
    const rows = $(".queue .queue-rows");
    if (!rows) return 0;
    const h = parseFloat(getComputedStyle($(".queue .queue-list")).getPropertyValue("--transfer-h"));
    return Math.round(parseFloat(rows.style.height) / h);
  };
)JS";

class KeysQueueE2E : public PageSuite {
protected:
    static void SetUpTestSuite() {
        port_ = env_or_empty("TARROW_SSH_PORT");
        std::string root = env_or_empty("TARROW_SSH_ROOT");
        if (port_.empty() || root.empty()) return;
        start("keys-queue", [](const fs::path& home) {
            std::ofstream(home / "clash.txt") << "new\n";
            std::ofstream(home / "doomed.txt") << "doomed\n";
            std::ofstream(home / "keep.txt") << "keep\n";
            make_files(home / "many", "many", 300);
            make_files(home / "lots", "lot", 5000);
            make_files(home / "long", "entry", 400);
        });
        if (!session_) return;
        drive(client_, kHelpers);
        home_ = session_->home();
        output_ = session_->output();
        remote_ = fs::path(root) / ("keys-queue-e2e-" + std::to_string(getpid()));
        for (const char* sub : {"", "many", "lots"}) {
            fs::create_directories(remote_ / sub);
            fs::permissions(remote_ / sub, fs::perms::all);
        }
        std::ofstream(remote_ / "clash.txt") << "old\n";
        fs::permissions(remote_ / "clash.txt", fs::perms::all);
    }

    static void TearDownTestSuite() {
        PageSuite::TearDownTestSuite();
        if (!remote_.empty()) fs::remove_all(remote_);
    }

    void SetUp() override {
        if (port_.empty()) GTEST_SKIP() << "the sshd fixture is not running";
        PageSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(wait_for("return $$('.pane').length === 2;"));
        if (js("return !!$('.modal');").get<bool>()) press_keys(kEscape);
        ASSERT_TRUE(wait_for("return !$('.modal');"));
        log_mark_ = js("return logLines().length;").get<int>();
    }

    // ---- driving the page ----
    static void go_to(const std::string& side, const std::string& path) {
        js("const f = $('input.path', pane(arguments[0])); f.value = arguments[1];"
           "f.dispatchEvent(new Event('input', { bubbles: true }));",
           json::array({side, path}));
        client_->send_keys(client_->find_css(std::string(side == "local" ? "main.panes > .pane:first-of-type" : "main.panes > .pane:last-of-type") +
                                             " input.path"),
                           kReturn);
        ASSERT_TRUE(wait_for("return $('input.path', pane(arguments[0])).value === arguments[1] && settled(arguments[0]);",
                             json::array({side, path})))
            << side << " pane did not show " << path;
    }

    // A real click on the row named `name`, scrolled into view first, with `key` held.
    static void click_row(const std::string& side, const std::string& name, const std::string& key = "") {
        json at = js("const row = $$('.list > .row:not(.head)', pane(arguments[0])).find((r) => $('.name', r).textContent === arguments[1]);"
                     "if (!row) return null; row.scrollIntoView({ block: 'nearest' });"
                     "const r = row.getBoundingClientRect(); return [Math.round(r.left + Math.min(r.width / 2, 120)), Math.round(r.top + r.height / 2)];",
                     json::array({side, name}));
        ASSERT_TRUE(at.is_array()) << "no row " << name << " in the " << side << " pane";
        json pointer = json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", at[0]}, {"y", at[1]}},
                                    {{"type", "pointerDown"}, {"button", 0}},
                                    {{"type", "pointerUp"}, {"button", 0}}});
        json keys = key.empty() ? json::array({{{"type", "pause"}}, {{"type", "pause"}}, {{"type", "pause"}}})
                                : json::array({{{"type", "keyDown"}, {"value", key}}, {{"type", "pause"}}, {{"type", "keyUp"}, {"value", key}}});
        client_->actions(json::array({
            {{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", pointer}},
            {{"type", "key"}, {"id", "keyboard"}, {"actions", keys}},
        }));
    }

    // Each key pressed and released in turn, as real key events (keyDown, then keyUp), on
    // whatever has the focus; `held` (Shift) stays down throughout.
    static void press_keys(const std::string& keys, const std::string& held = "") {
        json steps = json::array();
        if (!held.empty()) steps.push_back({{"type", "keyDown"}, {"value", held}});
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t len = (keys[i] & 0xE0) == 0xE0 ? 3 : 1;
            std::string key = keys.substr(i, len);
            i += len;
            steps.push_back({{"type", "keyDown"}, {"value", key}});
            steps.push_back({{"type", "keyUp"}, {"value", key}});
        }
        if (!held.empty()) steps.push_back({{"type", "keyUp"}, {"value", held}});
        client_->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}));
    }

    static json new_log_lines() {
        json all = js("return logLines();");
        json mine = json::array();
        for (std::size_t i = log_mark_; i < all.size(); ++i) mine.push_back(all[i]);
        return mine;
    }

    // Polls `done` (a check on the disk) for up to 20 s.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return done();
    }

    // Returns once the page has painted what it shows now.
    static void settle() {
        js_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));");
    }

    // A picture of the screen once the page has painted what it shows now.
    static void screenshot(const std::string& name) {
        settle();
        EXPECT_TRUE(capture_display(output_ / name)) << name;
    }

    // Connected over SFTP, trusting the host key when asked.
    static void ensure_connected() {
        if (js("return $('.connect-bar button.primary').textContent === 'Disconnect';").get<bool>()) return;
        js(R"JS(
            const set = (sel, value) => { const f = $(".connect-bar " + sel); f.value = value; f.dispatchEvent(new Event(f.tagName === "SELECT" ? "change" : "input", { bubbles: true })); };
            set("select.protocol", "sftp");
            set("input.host", "127.0.0.1");
            set("input.port", arguments[0]);
            set("input.user", arguments[1]);
            set("input.pass", arguments[2]);
        )JS",
           json::array({port_, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD")}));
        click(".connect-bar button.primary");
        wait_for("return !!$('.modal') || $('.connect-bar button.primary').textContent === 'Disconnect';", {}, 20000);
        if (js("return !!$('.modal');").get<bool>()) click(".modal button.primary");
        ASSERT_TRUE(wait_for("return $('.connect-bar button.primary').textContent === 'Disconnect' && "
                             "!$('.connect-bar button.primary').disabled;",
                             {}, 20000))
            << new_log_lines().dump(1);
    }

    static inline std::string port_;
    static inline fs::path home_, output_, remote_;
    static inline std::size_t log_mark_ = 0;
};

TEST_F(KeysQueueE2E, AKeyPressThatOpensAQuestionNeverAnswersIt) {
    ensure_connected();
    go_to("remote", remote_.string());
    go_to("local", home_.string());
    struct Case {
        std::string key, row, title;
        // A new press after the question was shown answers it; what it should leave.
        std::string answer;
        std::function<bool()> answered;
    };
    const Case cases[] = {
        {kReturn, "clash.txt", "Overwrite existing items?", kReturn,
         [] { return read_all(remote_ / "clash.txt") == "new\n"; }},
        {kDelete, "doomed.txt", "Delete \xE2\x80\x9C\xE2\x81\xA8" "doomed.txt\xE2\x81\xA9\xE2\x80\x9D?", kReturn,
         [] { return !fs::exists(home_ / "doomed.txt"); }},
        {kF2, "keep.txt", "Rename \xE2\x80\x9C\xE2\x81\xA8" "keep.txt\xE2\x81\xA9\xE2\x80\x9D", kEscape,
         [] { return fs::exists(home_ / "keep.txt"); }},
    };
    // What the user has, on both sides, for the question to leave alone.
    auto files = [] {
        return std::make_tuple(read_all(remote_ / "clash.txt"), fs::exists(home_ / "doomed.txt"), fs::exists(home_ / "keep.txt"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto before = files();
        click_row("local", c.row);
        ASSERT_TRUE(wait_for("return document.activeElement === $('.list', pane('local'));"));
        press_keys(c.key);
        ASSERT_TRUE(wait_for("return !!$('form.modal');")) << new_log_lines().dump(1);
        EXPECT_EQ(js("return $('form.modal h2').textContent;"), c.title);
        // Given time to act, the rest of the press has still not answered it.
        std::this_thread::sleep_for(800ms);
        EXPECT_TRUE(js("return !!$('form.modal');").get<bool>()) << "the key press answered its own question";
        EXPECT_TRUE(files() == before) << "the user's files changed under an open question";
        screenshot("key-question-" + c.row + ".png");
        if (c.key == kF2)
            EXPECT_EQ(js("const f = $('form.modal input'); return [f.value, document.activeElement === f];"),
                      json::array({c.row, true}));
        else
            EXPECT_TRUE(js("return document.activeElement === $('form.modal button.primary');").get<bool>());
        press_keys(c.answer);
        ASSERT_TRUE(wait_for("return !$('form.modal');"));
        EXPECT_TRUE(eventually(c.answered)) << new_log_lines().dump(1);
    }
    EXPECT_TRUE(wait_for("return settled('local') && settled('remote');"));
}

TEST_F(KeysQueueE2E, ArrowKeysKeepTheRowTheyReachInViewAndTabDoesNotScroll) {
    go_to("local", (home_ / "long").string());
    const char* view = R"JS(
        const p = pane("local"), v = $(".list-view", p), head = $(".row.head", p).getBoundingClientRect();
        const box = v.getBoundingClientRect();
        const row = $$(".list > .row:not(.head)", p).find((r) => $(".name", r).textContent === arguments[0]);
        const r = row ? row.getBoundingClientRect() : null;
        return { scrollTop: v.scrollTop, shown: !!r && r.top >= head.bottom - 1 && r.bottom <= box.top + v.clientHeight + 1,
                 selected: $$(".row.selected .name", p).map((n) => n.textContent) };
    )JS";
    click_row("local", "entry-0000.txt");
    // Down past the bottom of the view, one row at a time: the row reached is always shown.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += kArrowDown;
    for (int step : {20, 40, 60}) {
        press_keys(twenty);
        char name[32];
        std::snprintf(name, sizeof name, "entry-%04d.txt", step);
        json state = js(view, json::array({name}));
        EXPECT_TRUE(state["shown"].get<bool>()) << name << " " << state.dump();
        EXPECT_EQ(state["selected"], json::array({name}));
    }
    double low = js(view, json::array({"entry-0060.txt"}))["scrollTop"].get<double>();
    EXPECT_GT(low, 0);
    // Up moves back into view at the top edge, with Shift growing the range upwards.
    std::string up;
    for (int i = 0; i < 55; ++i) up += kArrowUp;
    press_keys(up, kShift);
    json state = js(view, json::array({"entry-0005.txt"}));
    EXPECT_TRUE(state["shown"].get<bool>()) << state.dump();
    EXPECT_EQ(js("return $('.pane-foot span:last-child', pane('local')).textContent;"), "56 selected");
    EXPECT_LT(state["scrollTop"].get<double>(), low);
    screenshot("arrows-kept-in-view.png");

    // Tab from the column button into the list keeps the position the user scrolled to,
    // at the top (where the header shows above the rows) and in the middle.
    for (int top : {0, 4800}) {
        SCOPED_TRACE(top);
        js("$('.list-view', pane('local')).scrollTop = arguments[0];", json::array({top}));
        ASSERT_TRUE(wait_for("return $('.list-view', pane('local')).scrollTop === arguments[0];", json::array({top})));
        js("$('.col-menu-btn', pane('local')).focus();");
        // The rows for the new position drawn first: the browser's own reveal of a focused
        // element waits for a layout still to come, and on a busy machine came later than
        // the frame in which the list puts its position back.
        settle();
        press_keys(kTab);
        ASSERT_TRUE(wait_for("return document.activeElement === $('.list', pane('local'));"));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(js("return $('.list-view', pane('local')).scrollTop;"), top);
    }
}

TEST_F(KeysQueueE2E, ThreeHundredFilesUploadedAsASelectionAskForAHandfulOfListings) {
    ensure_connected();
    go_to("remote", (remote_ / "many").string());
    go_to("local", (home_ / "many").string());
    click_row("local", "many-0000.txt");
    js("const v = $('.list-view', pane('local')); v.scrollTop = v.scrollHeight;");
    ASSERT_TRUE(wait_for("return $$('.list .name', pane('local')).some((n) => n.textContent === 'many-0299.txt');"));
    click_row("local", "many-0299.txt", kShift);
    ASSERT_TRUE(wait_for("return $('.pane-foot span:last-child', pane('local')).textContent === '300 selected';"));
    int before = js("return calls('remote_list');").get<int>();
    auto started = std::chrono::steady_clock::now();
    click_found("$('.toolbar button.primary', pane('local'))");
    // Every file arrives and the remote pane ends up listing all of them.
    ASSERT_TRUE(wait_for("return $('.pane-foot span', pane('remote')).textContent === '300 items' && settled('remote');", {}, 120000))
        << new_log_lines().dump(1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(wait_for("return $('.queue .queue-sub')?.textContent === 'All delivered';", {}, 60000));
    std::this_thread::sleep_for(1500ms);  // a refresh owed after the last file has run
    int listings = js("return calls('remote_list');").get<int>() - before;
    std::printf("300 uploaded files: %d remote listings asked in %.1f s\n", listings, seconds);
    // The destination is listed at once, then at most once a second while files keep
    // finishing, and once after the last: not once per file.
    EXPECT_GE(listings, 1);
    EXPECT_LE(listings, 3 + static_cast<int>(seconds)) << "over " << seconds << " s";
    EXPECT_LT(listings, 100);
    EXPECT_EQ(js("return $('.pane-foot span', pane('remote')).textContent;"), "300 items");
    for (const auto& line : new_log_lines()) EXPECT_FALSE(line.get<std::string>().starts_with("Queue ")) << line;
}

TEST_F(KeysQueueE2E, DisconnectWhileASelectionIsQueuedStopsItWithOneLine) {
    ensure_connected();
    go_to("remote", (remote_ / "lots").string());
    go_to("local", (home_ / "lots").string());
    click_row("local", "lot-0000.txt");
    js("const v = $('.list-view', pane('local')); v.scrollTop = v.scrollHeight;");
    ASSERT_TRUE(wait_for("return $$('.list .name', pane('local')).some((n) => n.textContent === 'lot-4999.txt');"));
    click_row("local", "lot-4999.txt", kShift);
    ASSERT_TRUE(wait_for("return $('.pane-foot span:last-child', pane('local')).textContent === '5000 selected';"));
    int rows = js("return queueRows();").get<int>();
    // Disconnect the moment the first entry has reached the queue.
    click_found("$('.toolbar button.primary', pane('local'))");
    ASSERT_TRUE(wait_for("return queueRows() > arguments[0];", json::array({rows}), 20000));
    click(".connect-bar button.primary");
    ASSERT_TRUE(wait_for("return $('.connect-bar button.primary').textContent === 'Connect';"));
    ASSERT_TRUE(wait_for("return logLines().some((l) => l.startsWith('Queue stopped'));", {}, 20000)) << new_log_lines().dump(1);
    std::this_thread::sleep_for(1s);
    json queue_lines = json::array();
    for (const auto& line : new_log_lines())
        if (line.get<std::string>().starts_with("Queue ")) queue_lines.push_back(line);
    ASSERT_EQ(queue_lines.size(), 1u) << queue_lines.dump(1);
    std::string line = queue_lines[0];
    EXPECT_TRUE(line.starts_with("Queue stopped (disconnected): ")) << line;
    // What was queued has a row each; what was not is counted in the line: all 5000.
    int queued = js("return queueRows();").get<int>() - rows;
    int left = std::atoi(line.substr(line.find("): ") + 3).c_str());
    EXPECT_GT(left, 0) << line;
    EXPECT_EQ(queued + left, 5000) << line;
    screenshot("queue-stopped-by-disconnect.png");
    // The transfers queued before the disconnect still run; let them land.
    wait_for("return $('.queue .queue-sub') === null || !$('.queue .queue-sub').textContent.startsWith('Flying');", {}, 120000);
}

// Leaving a remote folder whose listing is still coming in (a server that drips it), from
// the keyboard alone: the next folder shows within seconds instead of after the listing
// left behind, nothing is logged for the one given up, and the focus stays in the path
// field throughout; in a light and a dark theme.
TEST_F(KeysQueueE2E, ARemoteFolderLeftWhileItStillLoadsGivesWayToTheNextOne) {
    std::atomic<bool> dripping{false};
    ftp_test::FakeFtpServer server(ftp_test::folder_server(dripping));
    ASSERT_TRUE(server.listening());
    if (js("return $('.connect-bar button.primary').textContent === 'Disconnect';").get<bool>()) {
        click(".connect-bar button.primary");
        ASSERT_TRUE(wait_for("return $('.connect-bar button.primary').textContent === 'Connect';"));
    }
    js(R"JS(
        const set = (sel, value) => { const f = $(".connect-bar " + sel); f.value = value; f.dispatchEvent(new Event(f.tagName === "SELECT" ? "change" : "input", { bubbles: true })); };
        set("select.protocol", "ftp");
        set("input.host", "127.0.0.1");
        set("input.port", arguments[0]);
        set("input.user", "u");
        set("input.pass", "p");
    )JS",
       json::array({std::to_string(server.port())}));
    click(".connect-bar button.primary");
    ASSERT_TRUE(wait_for("return $('.connect-bar button.primary').textContent === 'Disconnect';", {}, 20000))
        << new_log_lines().dump(1);
    log_mark_ = js("return logLines().length;").get<int>();
    const char* in_path_field = "return document.activeElement === $('input.path', pane('remote'));";

    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        const std::string next = std::string("/") + theme;
        js("document.documentElement.setAttribute('data-theme', arguments[0]);", json::array({theme}));
        dripping = false;
        js("const f = $('input.path', pane('remote')); f.focus(); f.select();");
        press_keys("/drip" + kReturn);
        for (int waited = 0; !dripping && waited < 10000; waited += 50) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(dripping) << "the listing of /drip is under way";
        EXPECT_TRUE(js(in_path_field).get<bool>());
        screenshot(std::string("remote-folder-loading-") + theme + ".png");

        press_keys("a", kControl);
        press_keys(next + kReturn);
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_for("return $('input.path', pane('remote')).value === arguments[0] && settled('remote') && "
                             "$$('.list .name', pane('remote')).some((n) => n.textContent === arguments[1]);",
                             json::array({next, std::string(theme) + ".txt"}), 10000))
            << new_log_lines().dump(1);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s) << "the next folder did not wait for the one left";
        EXPECT_TRUE(js(in_path_field).get<bool>());
        screenshot(std::string("remote-folder-next-") + theme + ".png");
    }
    EXPECT_EQ(new_log_lines(), json::array()) << "a listing given up is no error";
    js("document.documentElement.removeAttribute('data-theme');");
    click(".connect-bar button.primary");
    ASSERT_TRUE(wait_for("return $('.connect-bar button.primary').textContent === 'Connect';"));
}

}  // namespace
}  // namespace tarrow::e2e
