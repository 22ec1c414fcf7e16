// The page for keyboard and screen-reader users, in the real application under Xvfb
// against the fixtures' sshd and Secret Service: axe-core over the page's states in every
// theme, a walk from the page's start with the keyboard alone, names that cannot disguise
// themselves, and a site's password claimed as saved only once the keychain holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/page_suite.hpp"
#include "lib/app_identity.hpp"
#include "private_keyring.hpp"

namespace tarrow::e2e {
namespace {

namespace fs = std::filesystem;

using namespace keys;

const std::string kFsi = "\xE2\x81\xA8";  // U+2068
const std::string kPdi = "\xE2\x81\xA9";  // U+2069

// Names a server can hand out to pass for something else: a reversed extension, letters
// joined by invisible characters, a line break that would start a log line of its own,
// markup. Each with how the page shows it.
struct HostileName {
    std::string name;
    std::string shown;
};
const std::vector<HostileName> kHostile = {
    {"invoice\xE2\x80\xAEgpj.exe", "invoice\\u202Egpj.exe"},
    {"a\xE2\x80\x8D" "b\xE2\x80\x8D" "c.txt", "a\\u200Db\\u200Dc.txt"},
    {"line\n12:00:00 Landed at evil.txt", "line\\n12:00:00 Landed at evil.txt"},
    {"<b>mark<b> & <img src=x onerror=alert(1)>.txt", "<b>mark<b> & <img src=x onerror=alert(1)>.txt"},
};

const std::vector<std::string> kThemes = {"rooftop", "system", "light", "dark", "midnight",
                                          "forest",  "dusk",   "paper", "contrast"};

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class A11yE2E : public PageSuite {
protected:
    static void SetUpTestSuite() {
        if (!display() || env_or_empty("TARROW_SSH_PORT").empty() || env_or_empty("TARROW_KEYRING_DBUS_ADDRESS").empty())
            return;
        // The application's keychain is a Secret Service of the suite's own: each save
        // removes every item of ours that its list does not hold.
        std::string why;
        keyring_ = PrivateKeyring::start(&why);
        ASSERT_TRUE(keyring_) << why;
        setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->address().c_str(), 1);
        // The server's folders of this run: one for the walk, one of hostile names.
        remote_root_ = fs::path(env_or_empty("TARROW_SSH_ROOT")) / ("a11y-" + std::to_string(getpid()));
        fs::create_directories(remote_root_ / "walk");
        fs::create_directories(remote_root_ / "hostile");
        std::ofstream(remote_root_ / "walk" / "walk.txt") << "walked\n";
        for (const auto& h : kHostile) std::ofstream(remote_root_ / "hostile" / h.name) << h.shown;
        fs::permissions(remote_root_, fs::perms::all);
        fs::permissions(remote_root_ / "walk", fs::perms::all);
        fs::permissions(remote_root_ / "hostile", fs::perms::all);
        start("a11y", [](const fs::path& home) { std::ofstream(home / "local.txt") << "here\n"; });
        home_ = session_->home();
        output_ = session_->output();
        std::ifstream axe(TARROW_AXE_JS);
        axe_source_.assign(std::istreambuf_iterator<char>(axe), std::istreambuf_iterator<char>());
    }

    static inline std::unique_ptr<PrivateKeyring> keyring_;

    static void TearDownTestSuite() {
        PageSuite::TearDownTestSuite();
        keyring_.reset();
        std::error_code ec;
        if (!remote_root_.empty()) fs::remove_all(remote_root_, ec);
    }

    void SetUp() override {
        if (!client_) GTEST_SKIP() << "the display, sshd and keyring fixtures are not running";
        ASSERT_FALSE(axe_source_.empty()) << "axe-core is missing: " << TARROW_AXE_JS << " (npm ci in ui/)";
    }

    // ---- page access ----
    static void keys(const std::string& k, const std::string& modifier = "") { client_->press_keys(k, modifier); }

    // What has the focus, as a short description the assertions compare.
    static std::string focus() {
        return js(R"JS(
            const a = document.activeElement;
            if (!a || a === document.body) return "body";
            const pane = a.closest(".pane");
            const side = pane ? (pane === document.querySelector("main.panes > .pane:first-of-type") ? "local " : "remote ") : "";
            const modal = a.closest(".modal") ? "dialog " : "";
            const name = a.getAttribute("aria-label") || a.getAttribute("title") || a.textContent.trim().slice(0, 40);
            return modal + side + a.tagName.toLowerCase() + (a.className && typeof a.className === "string" ? "." + a.className.split(" ")[0] : "") + " " + name;
        )JS").get<std::string>();
    }

    static bool focus_is(const std::string& selector) {
        return js("return document.activeElement === document.querySelector(arguments[0]);", json::array({selector})).get<bool>();
    }

    // Presses `key` until the focus is on `selector`, at most `tries` times.
    static bool move_focus_to(const std::string& selector, const std::string& key, const std::string& modifier = "",
                              int tries = 30) {
        for (int i = 0; i < tries && !focus_is(selector); ++i) keys(key, modifier);
        return focus_is(selector);
    }

    static std::size_t pane_path_length() {
        return js("return document.querySelector(arguments[0] + ' input.path').value.length;", json::array({remote_pane()}))
            .get<std::size_t>();
    }

    static std::string remote_pane() { return "main.panes > .pane:last-of-type"; }
    static std::string local_pane() { return "main.panes > .pane:first-of-type"; }

    static bool connected() {
        return wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Disconnect';", json::array(), 30000);
    }

    // Waits until the remote pane lists `path`.
    static bool remote_shows(const std::string& path) {
        return wait_for("const p = document.querySelector(arguments[0]);"
                        "return !!p.querySelector('.list') && p.querySelector('input.path').value === arguments[1] && "
                        "!p.querySelector('.pane-foot span').textContent.startsWith('Loading');",
                        json::array({remote_pane(), path}), 20000);
    }

    static std::string remote_dir(const std::string& sub) {
        // The server's path of the run's folder: the login folder is the test user's home.
        return (remote_root_ / sub).string();
    }

    static std::string log_text() {
        return js("return [...document.querySelectorAll('.log-line')].map((l) => l.textContent).join('\\n');").get<std::string>();
    }

    // Connects over SFTP by script (the walk does it by keyboard) and opens `sub`.
    static void connect_sftp(const std::string& sub) {
        if (js("return document.querySelector('.connect-bar button.primary').textContent;") == "Disconnect") {
            open_remote(sub);
            return;
        }
        js(R"JS(
            const set = (sel, v, ev = "input") => { const f = document.querySelector(".connect-bar " + sel); f.value = v; f.dispatchEvent(new Event(ev, { bubbles: true })); };
            set("select.sites", "", "change");
            set("select.protocol", "sftp", "change");
            set("input.host", "127.0.0.1");
            set("input.port", arguments[0]);
            set("input.user", arguments[1]);
            set("input.pass", arguments[2]);
            document.querySelector(".connect-bar button.primary").click();
        )JS",
           json::array({env_or_empty("TARROW_SSH_PORT"), env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD")}));
        wait_for("return !!document.querySelector('.modal') || "
                 "document.querySelector('.connect-bar button.primary').textContent === 'Disconnect';", json::array(), 30000);
        if (js("return !!document.querySelector('.modal');").get<bool>()) click(".modal button.primary");
        ASSERT_TRUE(connected()) << log_text();
        open_remote(sub);
    }

    static void open_remote(const std::string& sub) {
        js("const f = document.querySelector(arguments[0] + ' input.path'); f.value = arguments[1];"
           "f.dispatchEvent(new Event('input', { bubbles: true }));"
           "f.form.requestSubmit();",
           json::array({remote_pane(), remote_dir(sub)}));
        ASSERT_TRUE(remote_shows(remote_dir(sub))) << log_text();
    }

    // Sets the theme's attribute and waits for the page to paint it.
    static void set_theme(const std::string& id) {
        js_async("if (arguments[0] === 'system') document.documentElement.removeAttribute('data-theme');"
                 "else document.documentElement.setAttribute('data-theme', arguments[0]);"
                 "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
                 json::array({id}));
    }

    // axe-core's serious and critical findings on the page as it is now.
    static json axe_findings() {
        if (!js("return typeof window.axe === 'object';").get<bool>()) js(axe_source_ + "\nreturn typeof window.axe;");
        return js_async(R"JS(
            axe.run(document, { resultTypes: ["violations"] }).then(
              (r) => done(r.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
                .map((v) => ({ rule: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5) }))),
              (e) => done([{ rule: "axe failed", impact: "critical", nodes: [String(e)] }]));
        )JS");
    }

    // Taken once the page has painted what the test just did.
    static void screenshot(const std::string& name) {
        js_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
        std::ofstream(output_ / ("a11y-" + name + ".png"), std::ios::binary) << client_->screenshot_png();
    }

    static fs::path sites_file() { return home_.parent_path() / "xdg-data" / kAppIdentifier / "sites.json"; }

    static json invoke(const std::string& cmd, const json& args) {
        return js_async("window.__TARROW_SHELL__.invoke(arguments[0], arguments[1]).then("
                        "(v) => done({ value: v }), (e) => done({ error: String(e) }));",
                        json::array({cmd, args}));
    }

    static inline fs::path home_, output_, remote_root_;
    static inline std::string axe_source_;
};

// From the page's start with the keyboard alone; after each step the focus is where the
// user's next step is.
TEST_F(A11yE2E, KeyboardOnlyWalkConnectsDownloadsVisitsTheSiteManagerAndHidesAColumn) {
    client_->refresh();
    ASSERT_TRUE(wait_for("return document.querySelectorAll('.pane').length === 2 && !!document.querySelector('.connect-bar');"));
    ASSERT_EQ(focus(), "body") << "the page starts with nothing focused";

    // Tab: the saved sites, the site manager's button, the protocol.
    keys(kTab);
    EXPECT_TRUE(focus_is(".connect-bar select.sites")) << focus();
    keys(kTab);
    EXPECT_TRUE(focus_is(".connect-bar > button[title='Add, edit and delete saved sites']")) << focus();
    keys(kTab);
    ASSERT_TRUE(focus_is(".connect-bar select.protocol")) << focus();
    // SFTP chosen from the keyboard: the arrows step through the closed list.
    for (int i = 0; i < 3 && js("return document.querySelector('.connect-bar select.protocol').value;") != "sftp"; ++i)
        keys(kArrowDown);
    ASSERT_EQ(js("return document.querySelector('.connect-bar select.protocol').value;"), "sftp");
    EXPECT_TRUE(focus_is(".connect-bar select.protocol")) << focus();

    // Host, port (22 replaced), user, password; Return in the password field connects.
    keys(kTab);
    ASSERT_TRUE(focus_is(".connect-bar input.host")) << focus();
    keys("127.0.0.1");
    keys(kTab);
    ASSERT_TRUE(focus_is(".connect-bar input.port")) << focus();
    keys(kBackspace + kBackspace + kBackspace + kBackspace + kBackspace + kBackspace);
    keys(env_or_empty("TARROW_SSH_PORT"));
    keys(kTab);
    ASSERT_TRUE(focus_is(".connect-bar input.user")) << focus();
    keys(env_or_empty("TARROW_SSH_USER"));
    keys(kTab);
    ASSERT_TRUE(focus_is(".connect-bar input.pass")) << focus();
    keys(env_or_empty("TARROW_SSH_PASSWORD"));
    EXPECT_EQ(js("const v = (s) => document.querySelector('.connect-bar ' + s).value;"
                 "return [v('input.host'), v('input.port'), v('input.user')];"),
              json::array({"127.0.0.1", env_or_empty("TARROW_SSH_PORT"), env_or_empty("TARROW_SSH_USER")}));
    keys(kReturn);

    // The host-key question takes the focus on its answer; Return trusts the key.
    ASSERT_TRUE(wait_for("return !!document.querySelector('.modal');", json::array(), 30000)) << log_text();
    EXPECT_TRUE(focus_is(".modal button.primary")) << focus();
    keys(kReturn);
    ASSERT_TRUE(connected()) << log_text();
    // Landed: the server's files have the focus.
    ASSERT_TRUE(wait_for("return document.activeElement === document.querySelector(arguments[0] + ' .list');",
                         json::array({remote_pane()})))
        << focus();

    // Up to the path field with Shift+Tab, type the walk's folder, Return.
    ASSERT_TRUE(move_focus_to(remote_pane() + " input.path", kTab, kShift)) << focus();
    for (std::size_t i = 0; i < pane_path_length() + 2; ++i) keys(kBackspace);
    keys(remote_dir("walk"));
    keys(kReturn);
    ASSERT_TRUE(remote_shows(remote_dir("walk")));
    EXPECT_TRUE(focus_is(remote_pane() + " input.path")) << focus();

    // On to the list with Tab; the arrow selects the file, Return downloads it.
    ASSERT_TRUE(move_focus_to(remote_pane() + " .list", kTab)) << focus();
    keys(kArrowDown);
    EXPECT_EQ(js("return [...document.querySelectorAll(arguments[0] + ' .row.selected .name')].map((n) => n.textContent);",
                 json::array({remote_pane()})),
              json::array({"walk.txt"}));
    EXPECT_TRUE(focus_is(remote_pane() + " .list")) << focus();
    keys(kReturn);
    for (int i = 0; i < 200 && !fs::exists(home_ / "walk.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(home_ / "walk.txt")) << log_text();
    EXPECT_TRUE(focus_is(remote_pane() + " .list")) << focus();

    // The site manager: Shift+Tab back to the connection bar's "Sites", Return opens it
    // with the focus in its search field, Escape closes it and "Sites" has the focus again.
    ASSERT_TRUE(move_focus_to(".connect-bar > button[title='Add, edit and delete saved sites']", kTab, kShift, 40)) << focus();
    keys(kReturn);
    ASSERT_TRUE(wait_for("return !!document.querySelector('.site-manager');"));
    EXPECT_TRUE(focus_is(".site-manager .sm-filter")) << focus();
    keys(kEscape);
    ASSERT_TRUE(wait_for("return !document.querySelector('.site-manager');"));
    EXPECT_TRUE(focus_is(".connect-bar > button[title='Add, edit and delete saved sites']")) << focus();
    // Back down to the list with Tab.
    ASSERT_TRUE(move_focus_to(remote_pane() + " .list", kTab, "", 40)) << focus();

    // The column menu from its button: Return opens it (and opens no entry of the list
    // around it), the keys reach "Size", Space hides it, Escape closes the menu and gives
    // the focus back to the button.
    ASSERT_TRUE(move_focus_to(remote_pane() + " .col-menu-btn", kTab)) << focus();
    keys(kReturn);
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .col-menu');", json::array({remote_pane()})));
    EXPECT_FALSE(js("return !!document.querySelector('.modal');").get<bool>()) << "Return on the button opened an entry";
    for (int i = 0; i < 6; ++i) {
        if (js("const a = document.activeElement;"
               "const item = [...document.querySelectorAll(arguments[0] + ' .col-menu-item')]"
               "  .find((n) => n.textContent.trim() === 'Size');"
               "return !!item && (a === item || item.contains(a));",
               json::array({remote_pane()}))
                .get<bool>())
            break;
        keys(js("return document.activeElement.getAttribute('role') === 'menuitemcheckbox';").get<bool>() ? kArrowDown : kTab);
    }
    keys(kSpace);
    EXPECT_TRUE(wait_for("return (document.querySelector(arguments[0] + ' .list-view').dataset.hidden || '').split(' ').includes('size');",
                         json::array({remote_pane()})))
        << "Size is still shown";
    keys(kEscape);
    EXPECT_TRUE(wait_for("return !document.querySelector('.col-menu');"));
    EXPECT_TRUE(focus_is(remote_pane() + " .col-menu-btn")) << focus();

    // Showing the column again leaves the next tests the default columns.
    js("localStorage.removeItem('tarrow.columns.remote');");
}

// A failed connect gives the focus to what needs changing: the password after a refused
// login, the host when it cannot be reached; a dialog gives it back to its opener.
TEST_F(A11yE2E, FocusGoesWhereTheNextStepIs) {
    if (js("return document.querySelector('.connect-bar button.primary').textContent;") == "Disconnect")
        click(".connect-bar button.primary");
    ASSERT_TRUE(wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Connect';"));
    struct Case {
        std::string host, port, password, field;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", env_or_empty("TARROW_SSH_PORT"), "not the password", ".connect-bar input.pass"},
        {"nowhere.invalid", env_or_empty("TARROW_SSH_PORT"), "x", ".connect-bar input.host"},
    };
    for (const Case& c : cases) {
        int failures = js("return document.querySelectorAll('.log-line.error').length;").get<int>();
        js(R"JS(
            const set = (sel, v, ev = "input") => { const f = document.querySelector(".connect-bar " + sel); f.value = v; f.dispatchEvent(new Event(ev, { bubbles: true })); };
            set("select.protocol", "sftp", "change");
            set("input.host", arguments[0]);
            set("input.port", arguments[1]);
            set("input.user", arguments[2]);
            set("input.pass", arguments[3]);
            document.querySelector(".connect-bar button.primary").focus();
        )JS",
           json::array({c.host, c.port, env_or_empty("TARROW_SSH_USER"), c.password}));
        keys(kReturn);
        wait_for("return !!document.querySelector('.modal') || document.querySelectorAll('.log-line.error').length > arguments[0];",
                 json::array({failures}), 30000);
        if (js("return !!document.querySelector('.modal');").get<bool>()) keys(kReturn);
        ASSERT_TRUE(wait_for("return document.querySelectorAll('.log-line.error').length > arguments[0];", json::array({failures}), 30000))
            << log_text();
        EXPECT_TRUE(wait_for("return document.activeElement === document.querySelector(arguments[0]);", json::array({c.field})))
            << c.host << ": the focus is on " << focus() << "\n" << log_text();
    }

    // The "New folder" prompt, opened from its button and cancelled with Escape.
    js("[...document.querySelectorAll(arguments[0] + ' .toolbar button')].find((b) => b.textContent === 'New folder').focus();",
       json::array({local_pane()}));
    keys(kReturn);
    ASSERT_TRUE(wait_for("return !!document.querySelector('.modal input');"));
    EXPECT_TRUE(focus_is(".modal input")) << focus();
    keys(kEscape);
    ASSERT_TRUE(wait_for("return !document.querySelector('.modal');"));
    EXPECT_EQ(focus(), "local button New folder") << "the focus is back on the prompt's opener";
}

// Every state a user meets first, in every theme: no serious or critical axe finding.
TEST_F(A11yE2E, AxeFindsNothingSeriousInAnyStateOrTheme) {
    struct State {
        std::string name;
        std::function<void()> enter;
        std::function<void()> leave;
    };
    const auto close_modal = [] {
        keys(kEscape);
        wait_for("return !document.querySelector('.modal-backdrop');");
    };
    const std::vector<State> states = {
        {"first page",
         [] {
             if (js("return document.querySelector('.connect-bar button.primary').textContent;") == "Disconnect")
                 click(".connect-bar button.primary");
             ASSERT_TRUE(wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Connect';"));
         },
         [] {}},
        {"connected over SFTP with a folder listed", [] { connect_sftp("walk"); }, [] {}},
        {"a server folder that cannot be listed",
         [] {
             js("const f = document.querySelector(arguments[0] + ' input.path'); f.value = arguments[1];"
                "f.dispatchEvent(new Event('input', { bubbles: true })); f.form.requestSubmit();",
                json::array({remote_pane(), remote_dir("no such folder")}));
             ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .pane-error');", json::array({remote_pane()})));
         },
         [] { open_remote("walk"); }},
        {"site manager open",
         [] {
             click(".connect-bar > button[title='Add, edit and delete saved sites']");
             ASSERT_TRUE(wait_for("return !!document.querySelector('.site-manager');"));
         },
         close_modal},
        {"New folder prompt open",
         [] {
             js("[...document.querySelectorAll(arguments[0] + ' .toolbar button')].find((b) => b.textContent === 'New folder').click();",
                json::array({remote_pane()}));
             ASSERT_TRUE(wait_for("return !!document.querySelector('.modal input');"));
         },
         close_modal},
        {"column menu open",
         [] {
             click(remote_pane() + " .col-menu-btn");
             ASSERT_TRUE(wait_for("return !!document.querySelector('.col-menu');"));
         },
         [] {
             keys(kEscape);
             wait_for("return !document.querySelector('.col-menu');");
         }},
    };
    for (const State& state : states) {
        state.enter();
        if (HasFatalFailure()) return;
        for (const std::string& theme : kThemes) {
            set_theme(theme);
            json found = axe_findings();
            EXPECT_EQ(found, json::array()) << state.name << ", theme " << theme << ":\n" << found.dump(1);
        }
        set_theme("rooftop");
        state.leave();
    }
}

// A folder of names that try to pass for something else: each row shows the name with
// its hidden characters visible, isolated, as text; questions and the log quote it
// isolated; the command still gets the exact name.
TEST_F(A11yE2E, HostileNamesShowAsWhatTheyAre) {
    connect_sftp("hostile");
    json rows = js(R"JS(
        const rows = [...document.querySelectorAll(arguments[0] + " .list > .row:not(.head):not(.up)")];
        return rows.map((r) => ({ shown: r.querySelector(".name").textContent, isolated: !!r.querySelector(".name bdi"),
                                  title: r.title, height: Math.round(r.getBoundingClientRect().height) }));
    )JS",
                   json::array({remote_pane()}));
    ASSERT_EQ(rows.size(), kHostile.size()) << rows.dump(1);
    for (const auto& h : kHostile) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const json& r) { return r["shown"] == h.shown; });
        ASSERT_NE(it, rows.end()) << h.shown << " not shown in " << rows.dump(1);
        EXPECT_TRUE((*it)["isolated"].get<bool>()) << h.shown;
        EXPECT_EQ((*it)["title"], remote_dir("hostile") + "/" + h.shown) << "the tooltip shows the path the same way";
        EXPECT_EQ((*it)["height"], rows[0]["height"]) << h.shown << " takes more than one line";
    }
    EXPECT_EQ(js("return document.querySelectorAll(arguments[0] + ' .list b, ' + arguments[0] + ' .list img').length;",
                 json::array({remote_pane()})),
              0)
        << "a name became markup";

    // The delete question quotes the reversed name isolated, with its override visible;
    // answering it deletes exactly that file on the server.
    const HostileName& rlo = kHostile[0];
    js("const row = [...document.querySelectorAll(arguments[0] + ' .list > .row')].find((r) => r.querySelector('.name').textContent === arguments[1]);"
       "row.click(); document.querySelector(arguments[0] + ' .list').focus();",
       json::array({remote_pane(), rlo.shown}));
    keys(kDelete);
    ASSERT_TRUE(wait_for("return !!document.querySelector('.modal h2');"));
    EXPECT_EQ(js("return document.querySelector('.modal h2').textContent;"), "Delete “" + kFsi + rlo.shown + kPdi + "”?");
    keys(kReturn);
    ASSERT_TRUE(wait_for("return !document.querySelector('.modal');"));
    for (int i = 0; i < 200 && fs::exists(remote_root_ / "hostile" / rlo.name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(remote_root_ / "hostile" / rlo.name)) << log_text();
    EXPECT_TRUE(fs::exists(remote_root_ / "hostile" / kHostile[1].name));
    // After the delete the focus stays in the list.
    EXPECT_TRUE(wait_for("return document.activeElement === document.querySelector(arguments[0] + ' .list');",
                         json::array({remote_pane()})))
        << focus();

    // A failure that quotes the name with the line break keeps the log to one line a failure.
    const HostileName& lf = kHostile[2];
    fs::remove(remote_root_ / "hostile" / lf.name);
    js("const row = [...document.querySelectorAll(arguments[0] + ' .list > .row')].find((r) => r.querySelector('.name').textContent === arguments[1]);"
       "row.click(); document.querySelector(arguments[0] + ' .list').focus();",
       json::array({remote_pane(), lf.shown}));
    int lines_before = js("return document.querySelectorAll('.log-line').length;").get<int>();
    keys(kDelete);
    ASSERT_TRUE(wait_for("return !!document.querySelector('.modal h2');"));
    keys(kReturn);
    ASSERT_TRUE(wait_for("return document.querySelectorAll('.log-line.error').length > 0 && "
                         "[...document.querySelectorAll('.log-line.error')].at(-1).textContent.includes('Delete ');"));
    json last = js("const l = [...document.querySelectorAll('.log-line')].slice(arguments[0]).filter((l) => l.classList.contains('error'));"
                   "return l.map((x) => ({ text: x.textContent, lines: Math.round(x.getBoundingClientRect().height / parseFloat(getComputedStyle(x).lineHeight)) }));",
                   json::array({lines_before}));
    ASSERT_EQ(last.size(), 1u) << last.dump(1);
    EXPECT_NE(last[0]["text"].get<std::string>().find("Delete " + kFsi + lf.shown + kPdi + ": "), std::string::npos)
        << last.dump(1);
    EXPECT_EQ(last[0]["text"].get<std::string>().find('\n'), std::string::npos) << "a name started a log line of its own";
    screenshot("hostile-names");
}

// The site manager: a port field that holds no port keeps what was typed and is refused;
// "Save password" with nothing typed and nothing in the keychain claims nothing, and the
// site says it keeps its password only once the Secret Service holds it.
TEST_F(A11yE2E, ASavedPasswordIsClaimedOnlyOnceTheKeychainHoldsIt) {
    if (js("return document.querySelector('.connect-bar button.primary').textContent;") == "Disconnect")
        click(".connect-bar button.primary");
    click(".connect-bar > button[title='Add, edit and delete saved sites']");
    ASSERT_TRUE(wait_for("return !!document.querySelector('.site-manager');"));
    const char* field = R"JS(
        const field = (label) => [...document.querySelectorAll(".sm-form label")].find((l) => l.firstChild && l.firstChild.textContent.trim() === label)?.querySelector("input, select");
    )JS";
    const auto type_into = [&](const std::string& label, const std::string& value) {
        js(std::string(field) + "const f = field(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true }));",
           json::array({label, value}));
    };
    const auto status = [&] {
        return js(std::string(field) + R"JS(
            return { error: document.querySelector(".sm-error")?.textContent ?? "", placeholder: field("Password").placeholder,
                     status: document.querySelector(".sm-status").textContent, port: field("Port").value,
                     portUnreadable: field("Port").validity.badInput };
        )JS");
    };
    type_into("Name", "keyboard box");
    type_into("Host", "127.0.0.1");

    // "0" and "-" typed into a filled port field stay in it, and Save refuses them.
    js(std::string(field) + "const f = field('Port'); f.focus(); f.select();");
    keys("0");
    EXPECT_EQ(status()["port"], "0");
    click(".sm-form button[type=submit]");
    EXPECT_EQ(status()["error"], "Enter a port from 1 to 65535, or leave it empty for the default.");
    js(std::string(field) + "const f = field('Port'); f.focus(); f.select();");
    keys("-");
    EXPECT_EQ(status()["portUnreadable"], true) << "the field lost the typed '-'";
    click(".sm-form button[type=submit]");
    EXPECT_EQ(status()["error"], "Enter a port from 1 to 65535, or leave it empty for the default.");
    EXPECT_FALSE(fs::exists(sites_file()));
    js(std::string(field) + "const f = field('Port'); f.focus(); f.select();");
    keys(env_or_empty("TARROW_SSH_PORT"));

    // Saved without the keychain.
    click(".sm-form button[type=submit]");
    ASSERT_TRUE(wait_for("return document.querySelector('.sm-status').textContent === 'Saved';")) << status().dump();
    json sites = json::parse(read_all(sites_file()));
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0]["savePassword"], false);
    const std::string id = sites[0]["id"];
    std::string log_before = log_text();

    // The box ticked, the password field empty: the form asks for the password and
    // nothing is saved or claimed.
    click(".sm-form label.check input[type=checkbox]");
    EXPECT_EQ(status()["placeholder"], "Enter the password to save");
    click(".sm-form button[type=submit]");
    ASSERT_TRUE(wait_for("return !!document.querySelector('.sm-error');"));
    json now = status();
    EXPECT_EQ(now["error"], "Type the password to save it in the keychain.");
    EXPECT_EQ(now["status"], "Unsaved changes");
    EXPECT_NE(now["placeholder"], "Saved in keychain. Type to replace");
    EXPECT_EQ(log_text(), log_before) << "a save was reported";
    EXPECT_EQ(json::parse(read_all(sites_file()))[0]["savePassword"], false);
    EXPECT_EQ(invoke("has_site_password", {{"id", id}})["value"], false);
    EXPECT_TRUE(focus_is(".sm-form input[type=password]")) << focus();
    for (const std::string& theme : {std::string("light"), std::string("rooftop")}) {
        set_theme(theme);
        screenshot("site-form-password-asked-" + theme);
    }

    // Typed: stored in the Secret Service, then the list says so.
    keys("the password");
    click(".sm-form button[type=submit]");
    ASSERT_TRUE(wait_for("return document.querySelector('.sm-status').textContent === 'Saved';")) << status().dump();
    EXPECT_NE(log_text().find("Saved site “keyboard box” (password in keychain)"), std::string::npos) << log_text();
    EXPECT_EQ(invoke("has_site_password", {{"id", id}})["value"], true);
    EXPECT_EQ(json::parse(read_all(sites_file()))[0]["savePassword"], true);
    EXPECT_TRUE(wait_for(std::string(field) + "return field('Password').placeholder === 'Saved in keychain. Type to replace';"))
        << status().dump();
    for (const std::string& theme : {std::string("light"), std::string("rooftop")}) {
        set_theme(theme);
        screenshot("site-form-password-saved-" + theme);
    }
    keys(kEscape);
    ASSERT_TRUE(wait_for("return !document.querySelector('.site-manager');"));
}

// At the default 1,280 px the connected bar keeps the theme button on its one row, and
// the theme list opens inside the window and answers the keys.
TEST_F(A11yE2E, TheConnectedBarIsOneRowAndTheThemeListOpensInsideTheWindow) {
    connect_sftp("walk");
    json bar = js(R"JS(
        const bar = document.querySelector(".connect-bar");
        const tops = new Set([...bar.children].filter((c) => c.getBoundingClientRect().width > 0)
                               .map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2)));
        const cs = getComputedStyle(bar);
        return { width: window.innerWidth, rows: tops.size, room: bar.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
                 widths: [...bar.children].map((c) => [c.className || c.tagName, Math.round(c.getBoundingClientRect().width)]) };
    )JS");
    if (bar["width"] == 1280) {
        EXPECT_EQ(bar["rows"], 1) << bar.dump();
    }
    for (const std::string& theme : {std::string("light"), std::string("rooftop")}) {
        set_theme(theme);
        screenshot("connected-bar-" + theme);
    }
    // The default date fits the Modified column's default width.
    json dates = js("return [...document.querySelectorAll(arguments[0] + ' .list > .row:not(.head) .col-modified')]"
                    ".filter((c) => c.textContent !== '').map((c) => [c.textContent, c.scrollWidth, c.clientWidth]);",
                    json::array({remote_pane()}));
    ASSERT_FALSE(dates.empty());
    for (const json& d : dates) EXPECT_LE(d[1].get<int>(), d[2].get<int>()) << "the date is cut: " << d.dump();

    js("document.querySelector('.theme-button').focus();");
    keys(kReturn);
    ASSERT_TRUE(wait_for("return !!document.querySelector('.theme-menu');"));
    json box = js("const r = document.querySelector('.theme-menu').getBoundingClientRect();"
                  "return [r.left, r.top, r.right, r.bottom, window.innerWidth, window.innerHeight];");
    EXPECT_GE(box[0].get<double>(), 0) << box.dump();
    EXPECT_GE(box[1].get<double>(), 0) << box.dump();
    EXPECT_LE(box[2].get<double>(), box[4].get<double>()) << box.dump();
    EXPECT_LE(box[3].get<double>(), box[5].get<double>()) << box.dump();
    EXPECT_TRUE(focus_is(".theme-menu")) << focus();
    screenshot("theme-menu-rooftop");
    keys(kArrowDown + kArrowDown);
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "light") << "the reached theme is previewed";
    screenshot("theme-menu-light");
    keys(kEscape);
    EXPECT_TRUE(wait_for("return !document.querySelector('.theme-menu');"));
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "rooftop");
    EXPECT_TRUE(focus_is(".theme-button")) << focus();
    keys(kArrowDown);
    ASSERT_TRUE(wait_for("return !!document.querySelector('.theme-menu');"));
    keys(kArrowDown + kArrowDown + kArrowDown + kArrowUp);
    keys(kReturn);
    EXPECT_TRUE(wait_for("return !document.querySelector('.theme-menu');"));
    EXPECT_EQ(js("return [document.documentElement.getAttribute('data-theme'), localStorage.getItem('tarrow.theme')];"),
              json::array({"light", "light"}));
    js("localStorage.setItem('tarrow.theme', 'rooftop'); document.documentElement.setAttribute('data-theme', 'rooftop');");
}

}  // namespace
}  // namespace tarrow::e2e
