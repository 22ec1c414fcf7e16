// The file panes and the connection bar in the real application under Xvfb, driven
// through WebKitWebDriver, against the real sshd and ProFTPD of the fixtures: connect
// with the host-key questions, browse, select, create, rename, delete, drag between panes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/page_suite.hpp"
#include "lib/app_identity.hpp"

namespace tarrow::e2e {
namespace {

namespace fs = std::filesystem;

using namespace keys;

// Names that must show as text, exactly, in one line of the row grid.
const std::string kHtmlName = "<b>bold<b> & <img src=x onerror=alert(1)>.txt";
const std::string kQuoteName = "\"double\" 'single' `back`.txt";
// The literal is split after `\xAE` because a hex escape takes in every hex digit that follows it,
// and the `c` of `cod` is one.
const std::string kRtlName = "\xE2\x80\xAE" "cod.exe\xE2\x80\x8F.txt";  // U+202E ... U+200F
// How a row shows it: the two bidi controls as visible escapes.
const std::string kRtlShown = "\\u202Ecod.exe\\u200F.txt";
// Names inside a dialog's question are isolated from the words around them.
std::string isolated(const std::string& name) { return "\xE2\x81\xA8" + name + "\xE2\x81\xA9"; }
// 250 letters and the four characters of `.txt` make 254 bytes, one below that limit.
const std::string kLongName = std::string(250, 'L') + ".txt";          // the file system's limit is 255 bytes
// The bytes 0xFF and 0xFE never occur in UTF-8, so each is shown as its own U+FFFD and the row's
// name holds two of them. A test that looks for the row must give that shown form; only checks on
// the disk use this one.
const std::string kBadUtf8 = "x-bad\xFF\xFEname.txt";                   // shows with U+FFFD

// An unset variable and one set to nothing both give an empty string, so a test's empty() check
// skips in either case. The null test is needed because a std::string must not be built from a
// null pointer.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One application run serves all the tests, so files in the home folder, a shown column or a saved
// host key last from one test to the next. SetUp puts back the dialog, the connection, the local
// path and the log mark; a test has to undo anything else it changes.
class PanesE2E : public PageSuite {
protected:
    static void SetUpTestSuite() {
        start("panes", [](const fs::path& home) {
            fs::create_directories(home / "projects" / "inner");
            std::ofstream(home / "projects" / "plan.txt") << "plan\n";
            std::ofstream(home / "notes.txt") << "hello\n";
            // Each file holds its own name, so `a.txt` has 5 bytes and none is empty. The drag
            // test compares sizes to tell when an upload has ended, which an empty file could not
            // show.
            for (const auto& name : {kHtmlName, kQuoteName, kRtlName, kLongName, kBadUtf8, std::string("a.txt"),
                                     std::string("b.txt"), std::string("c.txt"), std::string("d.txt")})
                std::ofstream(home / name) << name;
        });
        // Without a display start() makes no session. home_ and output_ then stay empty, and
        // PageSuite::SetUp skips every test before they are used.
        if (!session_) return;
        home_ = session_->home();
        output_ = session_->output();
    }

    void SetUp() override {
        PageSuite::SetUp();
        // A skip or a failed ASSERT in the base leaves only the base's SetUp, so its outcome has
        // to be asked for here. Going on would call scripts through a client that is still null.
        if (IsSkipped() || HasFatalFailure()) return;
        // Every test starts from the home folder with nothing selected, no dialog, not connected.
        ASSERT_TRUE(wait_for("return document.querySelectorAll('.pane').length === 2;")) << "no panes";
        // A test that failed half way can leave its dialog open. It is closed with the button that
        // answer_confirm presses for no, so nothing the dialog asked about is carried out.
        if (js("return !!document.querySelector('.modal');").get<bool>()) click(".modal button[type=button]");
        if (js("return document.querySelector('.connect-bar button.primary').textContent;") == "Disconnect") {
            click(".connect-bar button.primary");
            wait_log("Disconnected");
        }
        go_to("local", home_.string());
        // The mark is taken last, so that lines written by the clean-up and the listing above do
        // not count as the test's own. It is an index into the log, which holds only as long as
        // the page adds lines at the end.
        log_mark_ = log_count();
    }

    // ---- page access ----
    static std::string pane_selector(const std::string& side) {
        // The panes are told apart by their place in the page. Any word other than `local` means
        // the last pane, the remote one.
        return side == "local" ? "main.panes > .pane:first-of-type" : "main.panes > .pane:last-of-type";
    }

    static json log_lines() {
        // Each line becomes a pair of kind and text. The kind, such as `error`, is the second
        // class of the line; the text starts one character after the time, so a time of 8
        // characters makes slice begin at index 9.
        return js("return [...document.querySelectorAll('.log-line')].map((l) => "
                  "[l.classList[1], l.textContent.slice(l.querySelector('time').textContent.length + 1)]);");
    }

    // Waits for a log line starting with `start`, among the lines the test added; gives
    // its kind and text.
    static json wait_log(const std::string& start, int ms = 30000) {
        // The time is counted in sleeps and not by a clock: 30000 ms are 300 tries with 100 ms
        // after each, and the time the scripts take comes on top.
        for (int waited = 0; waited < ms; waited += 100) {
            json lines = log_lines();
            // Starting at the mark keeps an equal line of an earlier test from matching. The first
            // match wins, so a second wait for the same start within one test gives the same line
            // again, not a newer one.
            for (std::size_t i = log_mark_; i < lines.size(); ++i)
                if (lines[i][1].get<std::string>().starts_with(start)) return lines[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no log line starting with \"" << start << "\"; the log:\n" << log_lines().dump(1);
        // Two empty strings keep the shape of a pair, so a caller that reads [0] or [1] goes on to
        // its own comparison and does not index into null.
        return json::array({"", ""});
    }

    static int log_count() { return js("return document.querySelectorAll('.log-line').length;").get<int>(); }

    static json names(const std::string& side) {
        // Gives the names as shown and in the order shown, without the header and the `..` row. It
        // sees only rows that are in the document; in a long folder that is the part around the
        // view, not the whole listing.
        return js("return [...document.querySelectorAll(arguments[0] + ' .list > .row:not(.head):not(.up) .name')]"
                  ".map((n) => n.textContent);",
                  json::array({pane_selector(side)}));
    }

    static std::string pane_path(const std::string& side) {
        // This is the text in the field, which need not be the folder listed below it: after a
        // path that could not be opened the field keeps what was typed while the rows stay as they
        // were.
        return js("return document.querySelector(arguments[0] + ' input.path').value;", json::array({pane_selector(side)}))
            .get<std::string>();
    }

    static std::string footer(const std::string& side) {
        // Joins the footer's parts with a bar, as in `2020 items|1501 selected`. With nothing
        // selected the second part is empty, so the text ends in the bar: `2020 items|`.
        return js("return [...document.querySelectorAll(arguments[0] + ' .pane-foot > span')].map((s) => s.textContent)"
                  ".join('|');",
                  json::array({pane_selector(side)}))
            .get<std::string>();
    }

    // Waits until the pane shows `path` and has finished loading.
    static bool shows(const std::string& side, const std::string& path) {
        // Both halves are needed. type_path puts the new path into the field itself, so the field
        // alone would match while the rows still belong to the folder before; the footer's
        // `Loading` tells that the listing is not there yet.
        return wait_for("const p = document.querySelector(arguments[0]);"
                        "return p.querySelector('input.path').value === arguments[1] && "
                        "!p.querySelector('.pane-foot span').textContent.startsWith('Loading');",
                        json::array({pane_selector(side), path}));
    }

    // Types a path into the pane's field and submits it with Return.
    static void type_path(const std::string& side, const std::string& path) {
        std::string field = client_->find_css(pane_selector(side) + " input.path");
        // A value assigned by a script fires no event, so the input event is sent by hand for the
        // page to notice the new text. It replaces the old path in one go; only Return is a real
        // key from the driver.
        js("const f = arguments[0]; f.focus(); f.value = arguments[1];"
           "f.dispatchEvent(new Event('input', { bubbles: true }));",
           json::array({element(field), path}));
        client_->send_keys(field, kReturn);
    }

    static void go_to(const std::string& side, const std::string& path) {
        type_path(side, path);
        // A failed ASSERT leaves this helper only. The failure is recorded, but the calling test
        // carries on with its next line unless it checks for itself.
        ASSERT_TRUE(shows(side, path)) << side << " pane did not show " << path << "; it shows " << pane_path(side);
    }

    // The key is the fixed one the W3C WebDriver standard gives element references. An id wrapped
    // in it reaches the script as the element itself, so `arguments[0]` can be used like any node.
    static json element(const std::string& id) { return {{"element-6066-11e4-a52e-4f735466cecf", id}}; }

    static std::string row(const std::string& side, const std::string& name) {
        // Compares the shown text, so an escaped or repaired name must be given the way the page
        // shows it. Only the header is left out, which means that `..` can be found here too,
        // unlike in names().
        json el = js("return [...document.querySelectorAll(arguments[0] + ' .list > .row:not(.head)')]"
                     ".find((r) => r.querySelector('.name').textContent === arguments[1]) ?? null;",
                     json::array({pane_selector(side), name}));
        // A row of a long folder that is scrolled far out of view is not in the document and ends
        // up here, so a test scrolls to it first. An exception is used because ASSERT cannot stand
        // in a function that returns a value.
        if (!el.is_object()) throw std::runtime_error("no row " + name + " in the " + side + " pane");
        return el.begin().value().get<std::string>();
    }

    // A real click on a row, with Shift or Control held when `key` is given. The point is
    // taken from the page itself: the driver's element origin misses the list's own scrolling.
    static void click_row(const std::string& side, const std::string& name, const std::string& key = "",
                          int clicks = 1) {
        press_row(side, name, key, clicks);
        // A plain click selects its row alone. A listing still settling from the step before
        // can move the rows between finding the point and the press; then the press is made
        // again at the row's new place.
        for (int again = 0; again < 2 && key.empty() && clicks == 1 && selected(side) != json::array({name}); ++again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The selection is read once more after the pause, so a click that was only slow to
            // show is not repeated.
            if (selected(side) != json::array({name})) press_row(side, name, key, clicks);
        }
    }

    static void press_row(const std::string& side, const std::string& name, const std::string& key, int clicks) {
        // `nearest` scrolls only when the row is not fully in view. The point is half way down the
        // row and at its middle, but at most 120 pixels from its left edge: a row 200 wide is
        // pressed at 100, one 600 wide at 120.
        json at = js("const el = arguments[0]; el.scrollIntoView({ block: 'nearest' });"
                     "const r = el.getBoundingClientRect(); return [Math.round(r.left + Math.min(r.width / 2, 120)), "
                     "Math.round(r.top + r.height / 2)];",
                     json::array({element(row(side, name))}));
        // The driver plays both lists in step, entry by entry, so they must stay equally long. One
        // click with Shift gives the keys keyDown, pause, pause, keyUp beside the pointer's move,
        // down, up, pause: Shift is down before the button and goes up after it. A double-click
        // makes six entries in each.
        json pointer = json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", at[0]}, {"y", at[1]}}});
        json keys = json::array({{{"type", key.empty() ? "pause" : "keyDown"}, {"value", key}}});
        // Without a key the first entry is a pause, which has no value to name, so the empty one
        // built above is taken out.
        if (key.empty()) keys[0].erase("value");
        for (int i = 0; i < clicks; ++i) {
            pointer.push_back({{"type", "pointerDown"}, {"button", 0}});
            pointer.push_back({{"type", "pointerUp"}, {"button", 0}});
            keys.push_back({{"type", "pause"}});
            keys.push_back({{"type", "pause"}});
        }
        // The last step lets go of the held key, or waits when there is none; the pointer gets its
        // pause below to match. A key left down here would still be held in the next actions call.
        keys.push_back(key.empty() ? json{{"type", "pause"}} : json{{"type", "keyUp"}, {"value", key}});
        pointer.push_back({{"type", "pause"}});
        client_->actions(json::array({
            {{"type", "key"}, {"id", "keyboard"}, {"actions", keys}},
            {{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", pointer}},
        }));
    }

    // A real press and release at the middle of the element `selector` names.
    static void press(const std::string& selector) {
        // Unlike press_row this does not scroll, so the element must already be in view. A
        // selector that finds nothing makes the script throw, as null has no rectangle.
        json at = js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                     json::array({selector}));
        json pointer = json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", at[0]}, {"y", at[1]}},
                                    {{"type", "pointerDown"}, {"button", 0}},
                                    {{"type", "pointerUp"}, {"button", 0}}});
        client_->actions(json::array(
            {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", pointer}}}));
    }

    // Keys pressed while the list of `side` has the focus; Shift and Control stay held
    // until the end.
    static void list_keys(const std::string& side, const std::string& keys) {
        // The focus is given by script because a click on the list could change the selection the
        // keys are meant to act on.
        js("document.querySelector(arguments[0] + ' .list').focus();", json::array({pane_selector(side)}));
        json steps = json::array();
        std::vector<std::string> held;
        for (std::size_t i = 0; i < keys.size();) {
            // Splits the text into keys by their first byte. The WebDriver keys start with 0xEE
            // and take three bytes, any plain letter takes one: kShift + kArrowDown is six bytes
            // and gives two keys. Characters of two or four bytes would be cut wrongly and must
            // not be passed.
            std::size_t len = (keys[i] & 0xE0) == 0xE0 ? 3 : 1;
            std::string key = keys.substr(i, len);
            i += len;
            steps.push_back({{"type", "keyDown"}, {"value", key}});
            // A modifier gets no keyUp here, so it is down for all the keys after it. kShift +
            // kArrowDown + kArrowDown becomes Shift down, Down pressed and released twice, then
            // Shift up from the loop below.
            if (key == kShift || key == kControl) {
                held.push_back(key);
            } else {
                steps.push_back({{"type", "keyUp"}, {"value", key}});
            }
        }
        for (const auto& key : held) steps.push_back({{"type", "keyUp"}, {"value", key}});
        client_->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}));
    }

    static json selected(const std::string& side) {
        // The names come in the order of the rows, not in the order they were selected. Selected
        // rows that are out of the document are missing, so the long-folder tests read the number
        // from the footer.
        return js("return [...document.querySelectorAll(arguments[0] + ' .row.selected .name')].map((n) => n.textContent);",
                  json::array({pane_selector(side)}));
    }

    static json dialog() {
        // Null means that no dialog came within the 15 seconds wait_for takes by default. A dialog
        // without a paragraph still gives an object, in which only `body` is null.
        if (!wait_for("return !!document.querySelector('.modal');")) return nullptr;
        return js("const m = document.querySelector('.modal'); return { title: m.querySelector('h2').textContent, "
                  "body: m.querySelector('p')?.textContent ?? null, ok: m.querySelector('.primary').textContent, "
                  "danger: m.querySelector('.primary').classList.contains('danger') };");
    }

    static void answer_prompt(const std::string& text) {
        ASSERT_FALSE(dialog().is_null()) << "no prompt";
        // Replaces whatever the prompt started with, such as the old name when renaming. Typed
        // keys would depend on that text being selected.
        js("document.querySelector('.modal input').value = arguments[0];", json::array({text}));
        client_->send_keys(client_->find_css(".modal input"), kReturn);
        // The dialog being gone says only that the answer was taken. Whether the folder or the new
        // name is there has to be waited for in the listing.
        ASSERT_TRUE(wait_for("return !document.querySelector('.modal');"));
    }

    static void answer_confirm(bool yes) {
        ASSERT_FALSE(dialog().is_null()) << "no question";
        // The buttons are found by their markup, since the label of the yes button differs from
        // dialog to dialog, such as `Trust and connect` or `OK`. A plain notice is closed with yes
        // as well.
        click(yes ? ".modal button.primary" : ".modal button[type=button]");
        ASSERT_TRUE(wait_for("return !document.querySelector('.modal');"));
    }

    // ---- the connection bar ----
    static void set_field(const std::string& selector, const std::string& value) {
        js("const f = document.querySelector(arguments[0]); f.value = arguments[1];"
           "f.dispatchEvent(new Event('input', { bubbles: true }));",
           json::array({".connect-bar " + selector, value}));
    }

    static void quick_connect(const std::string& protocol, const std::string& port, const std::string& user,
                              const std::string& password, bool trust_any_cert = false) {
        // Assigning to a select fires no event, so each change is announced by hand. The saved
        // site is cleared and the protocol chosen before the fields below are filled, so that
        // whatever the page puts into them on such a change is overwritten.
        js("const s = document.querySelector('.connect-bar select.sites'); s.value = '';"
           "s.dispatchEvent(new Event('change', { bubbles: true }));"
           "const p = document.querySelector('.connect-bar select.protocol'); p.value = arguments[0];"
           "p.dispatchEvent(new Event('change', { bubbles: true }));",
           json::array({protocol}));
        set_field("input.host", "127.0.0.1");
        // Typed, as a user would: a number field holding letters reads as empty to scripts.
        set_field("input.port", "");
        // send_keys adds to what the field holds, which is why it was emptied first: `2222` typed
        // after a `22` would give `222222`.
        client_->send_keys(client_->find_css(".connect-bar input.port"), port);
        set_field("input.user", user);
        set_field("input.pass", password);
        // The click turns the box over and does not set it, so it ends up ticked only when it was
        // clear before.
        if (trust_any_cert) click(".connect-bar label.check input[type=checkbox]");
        // This only starts the attempt. The caller waits for what it expects: a dialog, a log line
        // or the button's new label.
        click(".connect-bar button.primary");
    }

    static std::string submit_label() {
        return js("return document.querySelector('.connect-bar button.primary').textContent;").get<std::string>();
    }

    // After a connect: answers a host-key question if one comes, and waits for the session.
    static bool trust_and_land() {
        // Either a question or a session ends this wait. Its result is not looked at, because
        // connected() below waits on its own and gives the answer.
        wait_for("return !!document.querySelector('.modal') || "
                 "document.querySelector('.connect-bar button.primary').textContent === 'Disconnect';");
        // Whether a question comes depends on which keys earlier tests have saved, so both ways
        // are taken and a test using this does not depend on their order.
        if (js("return !!document.querySelector('.modal');").get<bool>()) click(".modal button.primary");
        return connected();
    }

    static bool connected() {
        return wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Disconnect';");
    }

    static void disconnect() {
        // One button both connects and disconnects, so this is for use while a session is up;
        // otherwise the click would start a connect.
        click(".connect-bar button.primary");
        ASSERT_TRUE(wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Connect';"));
    }

    static void screenshot(const std::string& name) {
        std::ofstream(output_ / name, std::ios::binary) << client_->screenshot_png();
    }

    // The application's own file lies in a data folder beside the home folder. It is not the
    // `.ssh/known_hosts` inside home_, which the test of a changed key writes.
    static fs::path known_hosts() { return home_.parent_path() / "xdg-data" / kAppIdentifier / "known_hosts"; }

    static inline fs::path output_;
    static inline fs::path home_;
    // Lines before it were written before the test began.
    static inline std::size_t log_mark_ = 0;
};

TEST_F(PanesE2E, LocalPaneShowsHostileNamesAsTextInOneRowEach) {
    // The names are compared with textContent, which drops tags: a name taken as markup would come
    // back shorter and not be found. The right-to-left name is looked for in its escaped form, the
    // rest unchanged.
    json shown = names("local");
    for (const auto& name : {std::string("projects"), kHtmlName, kQuoteName, kRtlShown, kLongName})
        EXPECT_NE(std::find(shown.begin(), shown.end(), name), shown.end()) << name << " missing in " << shown.dump();
    // Invalid UTF-8 arrives with U+FFFD in its place.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "x-bad\xEF\xBF\xBD\xEF\xBF\xBDname.txt"), shown.end()) << shown.dump();
    // Sets keep one of each value, so a single height and a single number of cells mean that all
    // the rows are alike, `..` included. A `b` or `img` element inside the list could only come
    // from a file name read as HTML.
    json layout = js(R"JS(
        const pane = document.querySelector("main.panes > .pane:first-of-type");
        const rows = [...pane.querySelectorAll(".list > .row:not(.head)")];
        const heights = new Set(rows.map((r) => Math.round(r.getBoundingClientRect().height)));
        return { markup: pane.querySelectorAll(".list b, .list img").length, heights: [...heights],
                 cells: new Set(rows.map((r) => r.children.length)).size,
                 folder: pane.querySelector(".list > .row:not(.head):not(.up) .entry-icon").classList.contains("dir") };
    )JS");
    EXPECT_EQ(layout["markup"], 0) << "a name became markup";
    EXPECT_EQ(layout["heights"], json::array({24})) << "rows of different heights: " << layout.dump();
    EXPECT_EQ(layout["cells"], 1) << layout.dump();
    EXPECT_EQ(layout["folder"], true) << "folders come first with the folder icon";
    // names() leaves out the `..` row and so does the footer's count, so the two must agree.
    // Nothing is selected yet, hence nothing after the bar.
    EXPECT_EQ(footer("local"), std::to_string(shown.size()) + " items|");

    // Showing the type column from the menu: the header and every row gain the cell.
    js("document.querySelector(arguments[0] + ' .col-menu-btn').click();", json::array({pane_selector("local")}));
    ASSERT_TRUE(wait_for("return !!document.querySelector('.col-menu');"));
    js("[...document.querySelectorAll('.col-menu-item')].find((i) => i.textContent === 'Type').click();");
    // Run twice, with the column shown and after the reset. A hidden cell stays in the document,
    // so its computed display is read and not its presence. The first row after `..` is a folder,
    // which should read `Folder` as its type.
    auto type_cells = [] {
        return js(R"JS(
            const pane = document.querySelector("main.panes > .pane:first-of-type");
            const rows = [...pane.querySelectorAll(".list > .row:not(.head):not(.up)")];
            return { head: [...pane.querySelectorAll(".row.head .col-head")].map((c) => c.textContent),
                     shown: rows.filter((r) => getComputedStyle(r.querySelector(".col-type")).display !== "none").length,
                     rows: rows.length, folder: rows[0].querySelector(".col-type").textContent };
        )JS");
    };
    json with_type = type_cells();
    EXPECT_EQ(with_type["head"], json::array({"Name", "Size", "Type", "Modified"})) << with_type.dump();
    EXPECT_EQ(with_type["shown"], with_type["rows"]) << with_type.dump();
    EXPECT_EQ(with_type["folder"], "Folder");
    // The button directly in the menu puts the columns back to what they were. The keyboard test
    // of this menu relies on it: there one Return on `Type` must turn the column on, not off.
    js("document.querySelector('.col-menu > button').click();");
    json reset = type_cells();
    EXPECT_EQ(reset["head"], json::array({"Name", "Size", "Modified"})) << reset.dump();
    EXPECT_EQ(reset["shown"], 0) << reset.dump();
}

TEST_F(PanesE2E, BrowseWithKeysAndThePathField) {
    click_row("local", "projects");
    list_keys("local", kReturn);
    ASSERT_TRUE(shows("local", (home_ / "projects").string()));
    // The folder comes before the file, and `..` is not among the names.
    EXPECT_EQ(names("local"), json::array({"inner", "plan.txt"}));
    list_keys("local", kBackspace);
    ASSERT_TRUE(shows("local", home_.string()));

    // A double-click opens a folder; the ".." row goes back up.
    click_row("local", "projects", "", 2);
    ASSERT_TRUE(shows("local", (home_ / "projects").string()));
    // The script returns the `..` row as an element reference, which the pointer move below takes
    // as its origin unchanged. An offset of 0, 0 from an element is its middle, and two presses in
    // one call make the double-click.
    json up = js("return document.querySelector(arguments[0] + ' .row.up');", json::array({pane_selector("local")}));
    client_->actions(json::array({{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}},
                                   {"actions", json::array({{{"type", "pointerMove"}, {"origin", up}, {"x", 0}, {"y", 0}},
                                                            {{"type", "pointerDown"}, {"button", 0}},
                                                            {{"type", "pointerUp"}, {"button", 0}},
                                                            {{"type", "pointerDown"}, {"button", 0}},
                                                            {{"type", "pointerUp"}, {"button", 0}}})}}}));
    ASSERT_TRUE(shows("local", home_.string()));

    // The path field: a folder that cannot be listed shows its error above the kept listing.
    std::size_t count = names("local").size();
    std::string missing = (home_ / "no such folder").string();
    // The path is typed without go_to, which waits for the folder to be listed; here the error is
    // the awaited result.
    type_path("local", missing);
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .pane-error');", json::array({pane_selector("local")})));
    // Error 2 is ENOENT on Linux, no such file or directory, so the system's own reason has
    // reached the pane.
    EXPECT_NE(js("return document.querySelector(arguments[0] + ' .pane-error').textContent;", json::array({pane_selector("local")}))
                  .get<std::string>()
                  .find("(os error 2)"),
              std::string::npos);
    EXPECT_EQ(pane_path("local"), missing) << "the field keeps the typed text";
    // The count was taken before the bad path was typed: the old rows and the old footer stay,
    // although the field already names the missing folder.
    EXPECT_EQ(names("local").size(), count);
    EXPECT_EQ(footer("local"), std::to_string(count) + " items|");

    // A folder that vanishes between listing and opening: its error in the pane, the pane usable.
    const std::string listed_vanishing =
        "return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === 'vanishing');";
    fs::create_directories(home_ / "vanishing");
    // The pane is in the home folder already, but the new folder was made behind its back. Going
    // there again makes a fresh listing that holds it.
    go_to("local", home_.string());
    // The folder is on screen (the listing has settled) before it goes away underneath.
    ASSERT_TRUE(wait_for(listed_vanishing, json::array({pane_selector("local")})));
    fs::remove(home_ / "vanishing");
    // The row is still shown although its folder is gone, so it can be found and opened, and the
    // opening is what fails.
    click_row("local", "vanishing", "", 2);
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .pane-error');", json::array({pane_selector("local")})));
    // After a failed double-click the field stays at the folder listed, unlike after a typed path,
    // which is kept for the user to correct.
    EXPECT_EQ(pane_path("local"), home_.string());
    click(pane_selector("local") + " .toolbar button[title^='Refresh']");
    ASSERT_TRUE(wait_for("return !document.querySelector(arguments[0] + ' .pane-error');", json::array({pane_selector("local")})));
    // The script text contains its own `return`, so it is put into an arrow function whose result
    // can be negated. An arrow function has no `arguments` of its own, so `arguments[0]` inside it
    // is still the pane's selector.
    EXPECT_TRUE(wait_for("return !(() => { " + listed_vanishing + " })();", json::array({pane_selector("local")})))
        << "the refreshed listing still holds the folder";
}

TEST_F(PanesE2E, ThePathFieldReadsATypedPathFromThePanesFolder) {
    // Typed key by key (keyDown, keyUp) into the emptied field, then Return.
    const auto type_keys = [](const std::string& text) {
        std::string field = client_->find_css(pane_selector("local") + " input.path");
        js("const f = arguments[0]; f.focus(); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));",
           json::array({element(field)}));
        json steps = json::array();
        // The text and Return go through the same splitting and end up in one list of steps, so
        // Return follows directly on the last letter. `..` gives six steps: two dots and Return,
        // each down and up.
        for (const std::string& key : {text, kReturn}) {
            for (std::size_t i = 0; i < key.size();) {
                std::size_t len = (key[i] & 0xE0) == 0xE0 ? 3 : 1;
                std::string one = key.substr(i, len);
                i += len;
                steps.push_back({{"type", "keyDown"}, {"value", one}});
                steps.push_back({{"type", "keyUp"}, {"value", one}});
            }
        }
        client_->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}));
    };
    // Each path below is read from the folder the step before ended in, so their order matters.
    // From `projects/inner` the typed `..` leads to `projects`.
    go_to("local", (home_ / "projects" / "inner").string());
    type_keys("..");
    ASSERT_TRUE(shows("local", (home_ / "projects").string())) << pane_path("local");
    EXPECT_EQ(names("local"), json::array({"inner", "plan.txt"}));
    screenshot("path-field-dot-dot.png");
    // From `projects` this goes into `inner`, back up and into `inner` again. shows() wants the
    // plain path in the field, so the typed text must have been replaced by the resolved one.
    type_keys("inner/../inner");
    ASSERT_TRUE(shows("local", (home_ / "projects" / "inner").string())) << pane_path("local");
    type_keys("~");
    ASSERT_TRUE(shows("local", home_.string())) << pane_path("local");
    // `~` stands for the home folder at the start of a longer path too, and is not taken as a name
    // inside the folder shown, which at this point is the home folder itself.
    type_keys("~/projects");
    ASSERT_TRUE(shows("local", (home_ / "projects").string())) << pane_path("local");
    go_to("local", home_.string());
}

TEST_F(PanesE2E, SelectionWithShiftControlAndArrows) {
    click_row("local", "a.txt");
    // The plain click made `a.txt` the anchor, and Shift selects everything from there to the
    // clicked row, which brings in `b.txt`.
    click_row("local", "c.txt", kShift);
    EXPECT_EQ(selected("local"), json::array({"a.txt", "b.txt", "c.txt"}));
    // Control takes `b.txt` out of the selection and still makes it the new anchor, which the next
    // step depends on.
    click_row("local", "b.txt", kControl);
    EXPECT_EQ(selected("local"), json::array({"a.txt", "c.txt"}));
    click_row("local", "d.txt", kShift);  // from the anchor b.txt
    EXPECT_EQ(selected("local"), json::array({"b.txt", "c.txt", "d.txt"}));
    // The number of items depends on what is in the home folder at the time, so only the text from
    // the bar on is compared.
    EXPECT_EQ(footer("local").substr(footer("local").find('|')), "|3 selected");
    click_row("local", "a.txt");
    // The plain click before set the anchor and reduced the selection to `a.txt`. Two steps down
    // with Shift held then stretch the range to `c.txt`.
    list_keys("local", kShift + kArrowDown + kArrowDown);
    EXPECT_EQ(selected("local"), json::array({"a.txt", "b.txt", "c.txt"}));
    // Return and F2 do nothing with several selected.
    int lines = log_count();
    // Either key would leave a trace if it acted: a prompt, another path in the field or a line in
    // the log. The checks below look at all three.
    list_keys("local", kReturn + kF2);
    EXPECT_TRUE(js("return !document.querySelector('.modal');").get<bool>());
    EXPECT_EQ(pane_path("local"), home_.string());
    EXPECT_EQ(log_count(), lines);
}

TEST_F(PanesE2E, CreateRenameAndDeleteLocally) {
    // The third button of the toolbar makes a folder; it is found by its place, and the title
    // checked below confirms that it was the right one.
    click(pane_selector("local") + " .toolbar button:nth-child(3)");
    json asked = dialog();
    EXPECT_EQ(asked["title"], "New folder name");
    EXPECT_EQ(asked["ok"], "Create");
    answer_prompt("made by <i>test<i>");
    // The listing is waited for first, as the folder is made after the prompt has closed. The name
    // can match only if its tags are shown as text. The disk is then checked for the very same
    // name.
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === arguments[1]);",
                         json::array({pane_selector("local"), "made by <i>test<i>"})));
    EXPECT_TRUE(fs::is_directory(home_ / "made by <i>test<i>"));

    click_row("local", "made by <i>test<i>");
    // F2 acts on what is selected, so the test stops here if the click did not take.
    ASSERT_EQ(selected("local"), json::array({"made by <i>test<i>"}));
    list_keys("local", kF2);
    asked = dialog();
    // The title holds two invisible characters around the name, which isolated() adds to the
    // expected text; the bare name between the quotes would not match.
    EXPECT_EQ(asked["title"], "Rename “" + isolated("made by <i>test<i>") + "”");
    EXPECT_EQ(js("const f = document.querySelector('.modal input');"
                 "return [f.value, f.selectionStart === 0 && f.selectionEnd === f.value.length];"),
              json::array({"made by <i>test<i>", true}))
        << "the prompt starts with the name, all selected";
    answer_prompt("renamed");
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === 'renamed');",
                         json::array({pane_selector("local")})));
    EXPECT_TRUE(fs::is_directory(home_ / "renamed"));
    EXPECT_FALSE(fs::exists(home_ / "made by <i>test<i>"));

    click_row("local", "renamed");
    // Delete acts on the selection and cannot be undone, so anything other than this one row
    // selected ends the test before the key is sent.
    ASSERT_EQ(selected("local"), json::array({"renamed"}));
    list_keys("local", kDelete);
    asked = dialog();
    EXPECT_EQ(asked["title"], "Delete “" + isolated("renamed") + "”?");
    EXPECT_EQ(asked["danger"], true);
    EXPECT_EQ(asked["body"], "This permanently deletes from your computer. It does not go to the Trash and cannot be undone.");
    // The row's absence is waited for because the deletion runs after the dialog has closed; a
    // look at the disk right away could come too early.
    answer_confirm(true);
    ASSERT_TRUE(wait_for("return ![...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === 'renamed');",
                         json::array({pane_selector("local")})));
    EXPECT_FALSE(fs::exists(home_ / "renamed"));
}

// A name that is not UTF-8 shows repaired; the repaired text could be another file's
// name, so the page refuses to delete or rename it and says why in the log.
TEST_F(PanesE2E, ANameThatIsNotUtf8IsNeitherDeletedNorRenamed) {
    // Two bad bytes on disk give two replacement characters here. This is the text the row shows
    // and the log repeats.
    const std::string shown = "x-bad\xEF\xBF\xBD\xEF\xBF\xBDname.txt";
    const std::string why = "This name is not valid UTF-8 and cannot be used safely";
    click_row("local", shown);
    ASSERT_EQ(selected("local"), json::array({shown}));
    list_keys("local", kDelete);
    // The whole pair is compared, kind and text. For a delete the message names the file, with the
    // isolates around it; for the rename below it does not.
    EXPECT_EQ(wait_log("Delete "), json::array({"error", "Delete " + isolated(shown) + ": " + why}));
    click(pane_selector("local") + " .toolbar button:nth-child(4)");
    EXPECT_EQ(wait_log("Rename"), json::array({"error", "Rename: " + why}));
    // Read at once without a wait, since the refusals are in the log by this time. Calling
    // dialog() would spend its full 15 seconds waiting for nothing.
    EXPECT_FALSE(js("return !!document.querySelector('.modal');").get<bool>()) << "no question was put";
    // The disk is asked with the raw bytes, because the repaired text names no file here.
    EXPECT_TRUE(fs::exists(home_ / kBadUtf8));

    // Return on such a folder does not open it: the pane stays, the list keeps the focus.
    fs::create_directory(home_ / "y-bad\xFF-dir");
    // The second button lists the folder again, which is needed because the new folder was made
    // outside the application.
    click(pane_selector("local") + " .toolbar button:nth-child(2)");
    const std::string folder = "y-bad\xEF\xBF\xBD-dir";
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === arguments[1]);",
                         json::array({pane_selector("local"), folder})));
    click_row("local", folder);
    list_keys("local", kReturn);
    EXPECT_EQ(wait_log("Open "), json::array({"error", "Open " + isolated(folder) + ": " + why}));
    // The path has not changed, so the pane did not try to enter the folder. The next check makes
    // sure that the keyboard still works on the list after the refusal.
    EXPECT_TRUE(shows("local", home_.string()));
    EXPECT_TRUE(js("return document.activeElement === document.querySelector(arguments[0] + ' .list');",
                   json::array({pane_selector("local")})).get<bool>());
    // Taken away and listed again, so the folder with the odd name is gone from both the disk and
    // the pane.
    fs::remove(home_ / "y-bad\xFF-dir");
    click(pane_selector("local") + " .toolbar button:nth-child(2)");
}

TEST_F(PanesE2E, BadPortsCannotBeSubmittedAndNothingListeningFails) {
    // Each value is wrong in its own way: 0 is below the first usable port, 70000 is above 65535,
    // `abc` is no number and 2.5 is not a whole one.
    for (const std::string port : {"0", "70000", "abc", "2.5"}) {
        SCOPED_TRACE(port);
        int lines = log_count();
        quick_connect("ftp", port, "", "");
        // There is no event to wait for when nothing should happen. The fixed pause gives an
        // attempt started by mistake time to write its log line.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(log_count(), lines) << log_lines().dump(1);
        EXPECT_EQ(submit_label(), "Connect");
    }
    // A port where nothing listens.
    int closed = free_port();
    quick_connect("ftp", std::to_string(closed), "", "");
    json line = wait_log("Connection failed: ");
    EXPECT_EQ(line[0], "error");
    // The label and the enabled state are both waited for, so that the form is ready for use again
    // before the test ends.
    ASSERT_TRUE(wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Connect' && "
                         "!document.querySelector('.connect-bar button.primary').disabled;"));
    EXPECT_EQ(js("return document.querySelector('.connect-bar input.host').value;"), "127.0.0.1") << "the form stays";
}

TEST_F(PanesE2E, SftpQuickConnectTrustsTheHostKeyOnce) {
    std::string port = env_or_empty("TARROW_SSH_PORT");
    if (port.empty()) GTEST_SKIP() << "the sshd fixture is not running";
    // Forgets the keys saved so far, so that the server is unknown and the question has to come. A
    // file that does not exist yet is no error for fs::remove.
    fs::remove(known_hosts());
    // The password is wrong on purpose: the key has to be confirmed and saved although the login
    // after it fails.
    quick_connect("sftp", port, env_or_empty("TARROW_SSH_USER"), "wrong password");
    json asked = dialog();
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked["title"], "Trust 127.0.0.1?");
    EXPECT_EQ(asked["ok"], "Trust and connect");
    std::string body = asked["body"].get<std::string>();
    auto at = body.find("SHA256:");
    ASSERT_NE(at, std::string::npos) << body;
    // Cuts from `SHA256:` up to the next full stop. The base64 text of a fingerprint has no full
    // stop in it, so the first one found ends the sentence.
    std::string fingerprint = body.substr(at, body.find('.', at) - at);
    EXPECT_NE(body.find("Its ssh-ed25519 key fingerprint is " + fingerprint), std::string::npos) << body;
    answer_confirm(true);
    // The key is saved before the login fails on the wrong password.
    json failed = wait_log("Connection failed: ");
    EXPECT_EQ(failed[0], "error");
    EXPECT_NE(read_all(known_hosts()).find("[127.0.0.1]:" + port + " ssh-ed25519 "), std::string::npos);
    EXPECT_EQ(submit_label(), "Connect");

    // Next time the key is known: no question, straight in.
    set_field("input.pass", env_or_empty("TARROW_SSH_PASSWORD"));
    // Counted just before the second attempt. The first attempt has its own `Saved host key` line,
    // and the loop below must look only at what comes after it.
    int lines = log_count();
    click(".connect-bar button.primary");
    ASSERT_TRUE(connected()) << log_lines().dump(1);
    wait_log("Landed at 127.0.0.1");
    EXPECT_TRUE(js("return !document.querySelector('.modal');").get<bool>()) << "asked again";
    json all = log_lines();
    for (std::size_t i = lines; i < all.size(); ++i)
        EXPECT_FALSE(all[i][1].get<std::string>().starts_with("Saved host key")) << all.dump(1);
    EXPECT_EQ(js("return document.querySelector(arguments[0] + ' .pane-title').textContent;", json::array({pane_selector("remote")})),
              "127.0.0.1");
    disconnect();
    // With the session gone the remote pane goes back to its empty picture in place of the old
    // listing.
    EXPECT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .empty-rooftops');", json::array({pane_selector("remote")})));
}

TEST_F(PanesE2E, ATrustedKeyIsSavedAndNotAskedAgain) {
    std::string port = env_or_empty("TARROW_SSH_RSA_PORT");
    if (port.empty()) GTEST_SKIP() << "the sshd fixture is not running";
    // This test does not clear the saved keys, so the question comes only if no key for this port
    // has been saved before. It has a port of its own for that.
    quick_connect("sftp", port, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD"));
    json asked = dialog();
    ASSERT_FALSE(asked.is_null());
    std::string body = asked["body"].get<std::string>();
    // The same cut as for the other server: from `SHA256:` to the full stop after it.
    std::string fingerprint = body.substr(body.find("SHA256:"), body.find('.', body.find("SHA256:")) - body.find("SHA256:"));
    // The server's only host key is RSA, verified with an rsa-sha2 signature.
    EXPECT_NE(body.find("Its ssh-rsa key fingerprint is SHA256:"), std::string::npos) << body;
    answer_confirm(true);
    ASSERT_TRUE(connected()) << log_lines().dump(1);
    json saved = wait_log("Saved host key for 127.0.0.1: ");
    // The fingerprint cut from the question must be the one in the log, so the key that was saved
    // is the one the user was asked about.
    EXPECT_EQ(saved[1], "Saved host key for 127.0.0.1: " + fingerprint);
    wait_log("Landed at 127.0.0.1");
    disconnect();
    // The form still holds the same values, so the button alone connects again, this time to a
    // server whose key is known.
    click(".connect-bar button.primary");
    ASSERT_TRUE(connected()) << log_lines().dump(1);
    EXPECT_TRUE(js("return !document.querySelector('.modal');").get<bool>());
    disconnect();
}

TEST_F(PanesE2E, AChangedHostKeyIsRefusedWithItsLineAndQuestion) {
    std::string port = env_or_empty("TARROW_SSH_NOSFTP_PORT");
    std::string keys = env_or_empty("TARROW_SSH_KEY_DIR");
    if (port.empty() || keys.empty()) GTEST_SKIP() << "the sshd fixture is not running";
    // The server's ed25519 host key is not this one.
    std::string other = read_all(fs::path(keys) / "id_ed25519.pub");
    // Keeps the first two words of the public key file, the type and the key, and drops the
    // comment: the inner find gives the first space and the outer one the second, where the text
    // is cut.
    other = other.substr(0, other.find(' ', other.find(' ') + 1));
    fs::create_directories(home_ / ".ssh");
    // Written to the user's own OpenSSH file in the home folder and not to known_hosts(), so the
    // refusal also shows that the application heeds that file.
    std::ofstream(home_ / ".ssh" / "known_hosts") << "[127.0.0.1]:" << port << " " << other << "\n";
    quick_connect("sftp", port, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD"));
    // The awaited start ends where the fingerprint begins, as that is not known here. The check
    // below looks at the end of the line instead.
    json line = wait_log("127.0.0.1 presented a DIFFERENT host key than before (ssh-ed25519 SHA256:");
    EXPECT_EQ(line[0], "error");
    EXPECT_TRUE(line[1].get<std::string>().ends_with("). Connection refused.")) << line.dump();
    json asked = dialog();
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked["title"], "Server identity changed. Connection refused.");
    EXPECT_EQ(asked["ok"], "OK");
    EXPECT_EQ(asked["danger"], false);
    EXPECT_NE(asked["body"].get<std::string>().find("The SSH host key for 127.0.0.1 no longer matches"), std::string::npos);
    answer_confirm(true);
    // The refusal must not be reported a second time as a failed connection. The pause gives such
    // a line time to arrive before the log is searched for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    json all = log_lines();
    for (std::size_t i = log_mark_; i < all.size(); ++i)
        EXPECT_FALSE(all[i][1].get<std::string>().starts_with("Connection failed")) << all[i].dump();
    EXPECT_EQ(submit_label(), "Connect");
    // If the file stayed, each later connect to this port would be refused too.
    fs::remove(home_ / ".ssh" / "known_hosts");
}

TEST_F(PanesE2E, RemoteBrowseCreateRenameDeleteAndDragBetweenPanes) {
    std::string port = env_or_empty("TARROW_SSH_PORT");
    std::string root = env_or_empty("TARROW_SSH_ROOT");
    if (port.empty() || root.empty()) GTEST_SKIP() << "the sshd fixture is not running";
    // The process id in the name keeps two runs against the same server from working in one
    // folder.
    fs::path mine = fs::path(root) / ("panes-e2e-" + std::to_string(getpid()));
    fs::create_directories(mine / "sub");
    std::ofstream(mine / "one.txt") << "1";
    std::ofstream(mine / "two.txt") << "2";
    // The server's user works in it.
    for (const auto& p : {mine, mine / "sub"}) fs::permissions(p, fs::perms::all);
    quick_connect("sftp", port, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD"));
    ASSERT_TRUE(trust_and_land()) << log_lines().dump(1);
    // trust_and_land() is content with the label. The button must also be enabled again before the
    // remote pane is used.
    ASSERT_TRUE(wait_for("return document.querySelector('.connect-bar button.primary').textContent === 'Disconnect' && "
                         "!document.querySelector('.connect-bar button.primary').disabled;"));
    go_to("remote", mine.string());
    EXPECT_EQ(names("remote"), json::array({"sub", "one.txt", "two.txt"}));
    click_row("remote", "sub", "", 2);
    ASSERT_TRUE(shows("remote", (mine / "sub").string()));
    list_keys("remote", kBackspace);
    ASSERT_TRUE(shows("remote", mine.string()));

    // New folder, rename, delete on the server.
    click(pane_selector("remote") + " .toolbar button:nth-child(3)");
    answer_prompt("fresh");
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === 'fresh');",
                         json::array({pane_selector("remote")})));
    EXPECT_TRUE(fs::is_directory(mine / "fresh"));
    click_row("remote", "one.txt");
    ASSERT_EQ(selected("remote"), json::array({"one.txt"}));
    click(pane_selector("remote") + " .toolbar button[title^='Rename']");
    answer_prompt("uno.txt");
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === 'uno.txt');",
                         json::array({pane_selector("remote")})));
    EXPECT_TRUE(fs::exists(mine / "uno.txt"));
    click_row("remote", "fresh");
    // With Control the second row joins the first, so two rows of different kinds, a folder and a
    // file, go into one question.
    click_row("remote", "uno.txt", kControl);
    ASSERT_EQ(selected("remote"), json::array({"fresh", "uno.txt"}));
    click(pane_selector("remote") + " .toolbar button[title^='Delete']");
    json asked = dialog();
    EXPECT_EQ(asked["title"], "Delete 2 items?");
    EXPECT_EQ(asked["body"], "This permanently deletes from the server, including everything inside folders. It cannot be undone.");
    answer_confirm(true);
    // The whole list is compared as one text, so both rows must be gone and the two others still
    // there in their order. Checking for one missing name would pass half way through the
    // deletion.
    ASSERT_TRUE(wait_for("return JSON.stringify([...document.querySelectorAll(arguments[0] + ' .list > .row:not(.head):not(.up) .name')]"
                         ".map((n) => n.textContent)) === '[\"sub\",\"two.txt\"]';",
                         json::array({pane_selector("remote")})))
        << names("remote").dump();
    EXPECT_FALSE(fs::exists(mine / "fresh"));
    EXPECT_FALSE(fs::exists(mine / "uno.txt"));

    // Several local rows dragged onto the remote pane: the event carries their paths.
    click_row("local", "a.txt");
    // The range from `a.txt` to `c.txt` takes in `b.txt`, and Control adds `notes.txt`, so four
    // files are selected with three clicks.
    click_row("local", "c.txt", kShift);
    click_row("local", "notes.txt", kControl);
    // The listener has to be in place before the drop, as an event is not repeated for one that
    // comes later.
    js("window.__dropped = []; window.addEventListener('tarrow:transfer', (e) => window.__dropped.push(e.detail));");
    // The drag is made of events fired by script. They share one DataTransfer, so the drop can
    // read what dragstart wrote. dispatchEvent returns after the handlers have run, which lets the
    // script look at the pane between two events; a prevented dragover is how a page says that it
    // accepts the drop.
    json drag = js(R"JS(
        const [source, target, name] = arguments;
        const row = [...document.querySelectorAll(source + " .list > .row")].find((r) => r.querySelector(".name")?.textContent === name);
        const pane = document.querySelector(target);
        const data = new DataTransfer();
        const fire = (el, type) => {
          const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
          el.dispatchEvent(e);
          return e.defaultPrevented;
        };
        fire(row, "dragstart");
        const accepted = fire(pane.querySelector(".list"), "dragover");
        const dropping = pane.classList.contains("dropping");
        fire(pane.querySelector(".list"), "drop");
        fire(row, "dragend");
        // The same rows onto their own pane: nothing is dispatched.
        fire(row, "dragstart");
        fire(document.querySelector(source + " .list"), "dragover");
        fire(document.querySelector(source + " .list"), "drop");
        return { accepted, dropping, after: pane.classList.contains("dropping"), allowed: data.effectAllowed };
    )JS",
                   json::array({pane_selector("local"), pane_selector("remote"), "c.txt"}));
    EXPECT_EQ(drag["accepted"], true) << drag.dump();
    EXPECT_EQ(drag["dropping"], true) << drag.dump();
    EXPECT_EQ(drag["after"], false) << drag.dump();
    json dropped = js("return window.__dropped;");
    // Two drags were made, but the second ended on the pane it came from and must not be
    // announced, so there is exactly one event.
    ASSERT_EQ(dropped.size(), 1u) << dropped.dump();
    EXPECT_EQ(dropped[0]["from"], "local");
    // The drag began on `c.txt` alone, yet the event carries every selected row, in the order of
    // the list.
    EXPECT_EQ(dropped[0]["paths"], json::array({(home_ / "a.txt").string(), (home_ / "b.txt").string(),
                                                (home_ / "c.txt").string(), (home_ / "notes.txt").string()}));
    // The drop queued real uploads into the folder: let them land before it is removed.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "notes.txt"}) {
        std::error_code ec;
        // Up to 300 tries with 50 ms between them, about 15 seconds for each file. Equal sizes
        // mean that the upload has ended and not just begun. The error code keeps a file that is
        // not there yet from throwing.
        for (int i = 0; i < 300; ++i) {
            if (fs::exists(mine / name, ec) && fs::file_size(mine / name, ec) == fs::file_size(home_ / name, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The session is closed before its folder is removed, so the pane is not left showing a folder
    // that is gone.
    disconnect();
    fs::remove_all(mine);
}

TEST_F(PanesE2E, FtpsWithTrustAnyCertAndAWrongPassword) {
    std::string port = env_or_empty("TARROW_FTP_PORT");
    std::string root = env_or_empty("TARROW_FTP_ROOT");
    if (port.empty()) GTEST_SKIP() << "the FTP fixture is not running";
    // The last argument ticks the box that accepts any certificate. The login then gets as far as
    // the password, which is wrong here.
    quick_connect("ftps", port, env_or_empty("TARROW_FTP_USER"), "not the password", true);
    json line = wait_log("Connection failed: ");
    EXPECT_EQ(line[0], "error");
    EXPECT_EQ(submit_label(), "Connect");

    // Only the password is set again. Another quick_connect would click the certificate box a
    // second time and clear it.
    set_field("input.pass", env_or_empty("TARROW_FTP_PASSWORD"));
    click(".connect-bar button.primary");
    ASSERT_TRUE(connected()) << log_lines().dump(1);
    // Both attempts write this line with the same text, so it does not matter that wait_log gives
    // the first one.
    EXPECT_EQ(wait_log("Connecting to 127.0.0.1:" + port)[1], "Connecting to 127.0.0.1:" + port + " over FTPS (TLS)…");
    wait_log("Landed at 127.0.0.1");
    // The field stays empty until the login folder is known. go_to types into the same field, so
    // it has to wait for that.
    ASSERT_TRUE(wait_for("return document.querySelector(arguments[0] + ' input.path').value !== '';", json::array({pane_selector("remote")})));
    // The login folder is the chroot; the fixture's folder lies inside it, and this test
    // works in a folder of its own there.
    std::string own = "ftps-e2e-" + std::to_string(getpid());
    fs::create_directories(fs::path(root) / own);
    fs::permissions(fs::path(root) / own, fs::perms::all);
    // The same folder has two paths: the disk is asked with the one under `root`, the server with
    // the one inside its chroot. With a root of `/srv/ftp/data` the server's path is `/data/` and
    // the folder's name. A root ending in a slash would give an empty name here.
    std::string folder = "/" + fs::path(root).filename().string() + "/" + own;
    std::string name = "made";
    go_to("remote", folder);
    click(pane_selector("remote") + " .toolbar button:nth-child(3)");
    answer_prompt(name);
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === arguments[1]);",
                         json::array({pane_selector("remote"), name})));
    EXPECT_TRUE(fs::is_directory(fs::path(root) / own / name));
    click_row("remote", name);
    ASSERT_EQ(selected("remote"), json::array({name}));
    // Here the Delete key is used, where the SFTP test takes the toolbar button; both lead to the
    // same kind of question.
    list_keys("remote", kDelete);
    answer_confirm(true);
    ASSERT_TRUE(wait_for("return ![...document.querySelectorAll(arguments[0] + ' .row .name')].some((n) => n.textContent === arguments[1]);",
                         json::array({pane_selector("remote"), name})));
    EXPECT_FALSE(fs::exists(fs::path(root) / own / name));
    disconnect();
    fs::remove_all(fs::path(root) / own);
}

// A folder of `count` entries named entry-0000.txt on, then `hostile` names of 255 bytes
// holding right-to-left marks and markup.
void make_long_folder(const fs::path& dir, int count, int hostile) {
    // Starting from nothing lets a second call make the folder shorter: after 2000 entries a call
    // for 100 leaves exactly 100.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Four digits with leading zeros make the order by name the order by number, so a row's
        // place can be worked out from its entry's number.
        std::snprintf(name, sizeof name, "entry-%04d.txt", i);
        std::ofstream(dir / name);
    }
    for (int i = 0; i < hostile; ++i) {
        std::string name = "zz-" + std::to_string(i) + "\xE2\x80\xAE" "<b>x<b><img src=x>\xE2\x80\x8F";
        // Fills the name up to exactly 255 bytes. For `zz-0` the start has 28 bytes, 4 for `zz-0`,
        // 3 for each mark and 18 for the markup, so 227 letters are added; `zz-10` is one byte
        // longer and gets 226.
        name += std::string(255 - name.size(), 'W');
        std::ofstream(dir / name);
    }
}

// The long folder's view: what is in the document and where the view stands.
const char* kLongView = R"JS(
    const pane = document.querySelector(arguments[0]);
    const view = pane.querySelector(".list-view");
    const list = pane.querySelector(".list");
    const rows = [...list.querySelectorAll(":scope > .row")];
    const head = pane.querySelector(".row.head").getBoundingClientRect();
    return { rows: rows.length, listHeight: Math.round(list.getBoundingClientRect().height),
             scrollTop: view.scrollTop, max: view.scrollHeight - view.clientHeight,
             headAtTop: Math.abs(head.top - view.getBoundingClientRect().top) < 2,
             heights: [...new Set(rows.map((r) => Math.round(r.getBoundingClientRect().height)))],
             markup: list.querySelectorAll("b, img").length,
             names: rows.map((r) => r.querySelector(".name").textContent) };
)JS";

TEST_F(PanesE2E, ALongFolderIsReachedByScrollingAndItsSelectionDragged) {
    const fs::path dir = home_ / "long";
    make_long_folder(dir, 2000, 20);
    go_to("local", dir.string());
    EXPECT_EQ(footer("local"), "2020 items|");
    const std::string pane = pane_selector("local");
    json top = js(kLongView, json::array({pane}));
    // Only the rows in view and a few more are in the document; the list is as tall as all of them.
    EXPECT_LT(top["rows"].get<int>(), 120) << top.dump();
    // The 2020 entries and the `..` row make 2021 rows of 24 pixels, 48504 in all. The list takes
    // up that height even though few of its rows exist, so the scroll bar is right for the whole
    // folder.
    EXPECT_EQ(top["listHeight"], 2021 * 24) << top.dump();
    EXPECT_EQ(top["names"][0], "..");
    // A pane narrower than the rows' least width scrolls sideways, the header with the rows.
    json narrow = js(R"JS(
        const pane = document.querySelector(arguments[0]);
        pane.style.width = "300px";
        const view = pane.querySelector(".list-view");
        const least = parseFloat(getComputedStyle(view).getPropertyValue("--row-min"));
        const wide = (el) => Math.round(el.getBoundingClientRect().width) >= least;
        const result = { scrolls: view.scrollWidth > view.clientWidth, head: wide(pane.querySelector(".row.head")),
                         rows: [...pane.querySelectorAll(".list > .row")].every(wide) };
        pane.style.width = "";
        return result;
    )JS",
                    json::array({pane}));
    // The least width is read from the page's own style, so the test holds when that number
    // changes. At 300 pixels the view has to scroll, and the header must be as wide as the rows to
    // stay above their columns.
    EXPECT_EQ(narrow, json({{"scrolls", true}, {"head", true}, {"rows", true}}));

    // A plain click sets the anchor on the first entry. It has to hold while the list is scrolled
    // far away from it.
    click_row("local", "entry-0000.txt");
    // Down to a row far out of view: it comes into the document once scrolled to.
    js("document.querySelector(arguments[0] + ' .list-view').scrollTop = 1490 * 24;", json::array({pane}));
    // `..` is row 0, so `entry-1500.txt` is row 1501. With row 1490 at the top of the view it lies
    // eleven rows further down and comes into the document.
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .list > .row .name')]"
                         ".some((n) => n.textContent === 'entry-1500.txt');",
                         json::array({pane})));
    json scrolled = js(kLongView, json::array({pane}));
    EXPECT_TRUE(scrolled["headAtTop"].get<bool>()) << "the header row scrolled away: " << scrolled.dump();
    EXPECT_LT(scrolled["rows"].get<int>(), 120) << scrolled.dump();
    click_row("local", "entry-1500.txt", kShift);
    // Entries 0 to 1500 are 1501 files. The selection covers them all, although most of their rows
    // are not in the document.
    EXPECT_EQ(footer("local"), "2020 items|1501 selected");

    // The anchor row stays in the document, out of view, as the listbox's active row.
    json aria = js(R"JS(
        const list = document.querySelector(arguments[0] + " .list");
        const active = document.getElementById(list.getAttribute("aria-activedescendant"));
        const far = [...list.querySelectorAll(".row")].find((r) => r.querySelector(".name").textContent === "entry-1500.txt");
        return { role: list.getAttribute("role"), multi: list.getAttribute("aria-multiselectable"),
                 active: active?.querySelector(".name").textContent ?? null, activeSelected: active?.getAttribute("aria-selected"),
                 activeAt: active?.getAttribute("aria-posinset"), size: far.getAttribute("aria-setsize"),
                 farAt: far.getAttribute("aria-posinset"), farRole: far.getAttribute("role"),
                 farSelected: far.getAttribute("aria-selected") };
    )JS",
                   json::array({pane}));
    // Positions count from 1 and include the `..` row: `entry-0000.txt` is 2, `entry-1500.txt` is
    // 1502 and the set has 2021. A screen reader gets the true numbers even though few rows exist.
    EXPECT_EQ(aria, json({{"role", "listbox"}, {"multi", "true"}, {"active", "entry-0000.txt"}, {"activeSelected", "true"},
                          {"activeAt", "2"}, {"size", "2021"}, {"farAt", "1502"}, {"farRole", "option"},
                          {"farSelected", "true"}}));

    // Shift with Down grows the range at its far end; the list scrolls just enough to show it.
    double before = js(kLongView, json::array({pane}))["scrollTop"].get<double>();
    list_keys("local", kShift + kArrowDown + kArrowDown);
    // The range still starts at entry 0 and now ends at 1502, which makes 1503 files.
    EXPECT_EQ(footer("local"), "2020 items|1503 selected");
    double after = js(kLongView, json::array({pane}))["scrollTop"].get<double>();
    EXPECT_GE(after, before);
    EXPECT_LE(after - before, 2 * 24);  // two rows at most: the clicked row may sit right at the edge
    // The last row reached must be fully in view. clientHeight leaves out a scroll bar at the
    // bottom, which the box would count in, and the one pixel allows for rounding.
    EXPECT_TRUE(js("const v = document.querySelector(arguments[0] + ' .list-view'), box = v.getBoundingClientRect();"
                   "const r = [...v.querySelectorAll('.list > .row')].find((row) => row.querySelector('.name').textContent === 'entry-1502.txt');"
                   "return !!r && r.getBoundingClientRect().bottom <= box.top + v.clientHeight + 1;",
                   json::array({pane}))
                    .get<bool>());

    // Dragging a row of the selection carries the whole selection, rows out of view included.
    json drag = js(R"JS(
        const row = [...document.querySelectorAll(arguments[0] + " .list > .row")].find((r) => r.querySelector(".name").textContent === "entry-1500.txt");
        const data = new DataTransfer();
        row.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: data }));
        row.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: data }));
        return JSON.parse(data.getData("application/x-tarrow-entries"));
    )JS",
                   json::array({pane}));
    // One path for each selected file, in the order of the list, so index 0 is the anchor and
    // index 1502 the far end.
    ASSERT_EQ(drag["paths"].size(), 1503u);
    EXPECT_EQ(drag["from"], "local");
    EXPECT_EQ(drag["paths"][0], (dir / "entry-0000.txt").string());
    EXPECT_EQ(drag["paths"][1502], (dir / "entry-1502.txt").string());

    // The hostile names at the end: text, in rows of the one height.
    js("const v = document.querySelector(arguments[0] + ' .list-view'); v.scrollTop = v.scrollHeight;", json::array({pane}));
    // Only the start of the name is compared, as the rest is markup, marks and filling.
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .list > .row .name')]"
                         ".some((n) => n.textContent.startsWith('zz-19'));",
                         json::array({pane})));
    json bottom = js(kLongView, json::array({pane}));
    EXPECT_EQ(bottom["markup"], 0) << "a name became markup";
    EXPECT_EQ(bottom["heights"], json::array({24})) << bottom.dump();
    std::size_t longest = 0;
    for (const auto& name : bottom["names"]) longest = std::max(longest, name.get<std::string>().size());
    // 255 bytes on disk; the two hidden marks show as six-character escapes.
    EXPECT_EQ(longest, 255u + 2 * 3) << bottom.dump();

    // A listing of the same folder keeps the position; one of a shorter folder pulls it back
    // into range, with rows in view.
    js("document.querySelector(arguments[0] + ' .list-view').scrollTop = 1000 * 24;", json::array({pane}));
    // Row 1000 at 24 pixels each is 24000. Reading it back makes sure that the list has taken the
    // position before it is refreshed.
    ASSERT_TRUE(wait_for("return document.querySelector(arguments[0] + ' .list-view').scrollTop === 24000;", json::array({pane})));
    list_keys("local", kF5);
    ASSERT_TRUE(shows("local", dir.string()));
    EXPECT_EQ(js(kLongView, json::array({pane}))["scrollTop"], 24000);
    // The browser cuts the value down to the largest position there is, so this means the very end
    // of the long list.
    js("document.querySelector(arguments[0] + ' .list-view').scrollTop = 1e9;", json::array({pane}));
    make_long_folder(dir, 100, 0);
    list_keys("local", kF5);
    // The path is the same before and after the refresh, so shows() could be satisfied by the old
    // listing. The new number of items tells them apart.
    ASSERT_TRUE(wait_for("return document.querySelector(arguments[0] + ' .pane-foot span').textContent === '100 items';",
                         json::array({pane})));
    json shorter = js(kLongView, json::array({pane}));
    EXPECT_LE(shorter["scrollTop"].get<double>(), shorter["max"].get<double>()) << shorter.dump();
    // An old position beyond the end of the shorter list could leave the view blank, so the number
    // of rows is checked as well as the range.
    EXPECT_GT(shorter["rows"].get<int>(), 10) << "no rows in view: " << shorter.dump();

    // Another folder starts at the top.
    make_long_folder(dir, 2000, 0);
    list_keys("local", kF5);
    ASSERT_TRUE(wait_for("return document.querySelector(arguments[0] + ' .pane-foot span').textContent === '2000 items';",
                         json::array({pane})));
    // Scrolled away from the top first, as otherwise the 0 expected after the change of folder
    // would prove nothing.
    js("document.querySelector(arguments[0] + ' .list-view').scrollTop = 500 * 24;", json::array({pane}));
    list_keys("local", kBackspace);
    ASSERT_TRUE(shows("local", home_.string()));
    EXPECT_EQ(js(kLongView, json::array({pane}))["scrollTop"], 0);
    // The folder lies in the shared home folder and would show up in later tests' listings.
    fs::remove_all(dir);
}

// A long folder scrolled, in a light and a dark theme, for a person to look at.
TEST_F(PanesE2E, ScreenshotsOfALongFolderScrolled) {
    const fs::path dir = home_ / "long-shots";
    make_long_folder(dir, 3000, 5);
    go_to("local", dir.string());
    const std::string pane = pane_selector("local");
    click_row("local", "entry-0000.txt");
    // The 7 extra pixels put the top of the view inside a row, so the pictures show a row cut off
    // by the header as it happens when a person scrolls.
    js("document.querySelector(arguments[0] + ' .list-view').scrollTop = 2000 * 24 + 7;", json::array({pane}));
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll(arguments[0] + ' .list > .row .name')]"
                         ".some((n) => n.textContent === 'entry-2005.txt');",
                         json::array({pane})));
    // Selects from entry 0 to 2003, so that the visible rows down to that one are drawn as
    // selected and the rest are not.
    click_row("local", "entry-2003.txt", kShift);
    for (const std::string theme : {"light", "dark"}) {
        js("document.documentElement.setAttribute('data-theme', arguments[0]);", json::array({theme}));
        // The page gets a moment to draw the new colours, as there is nothing in the document to
        // wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        screenshot("long-folder-" + theme + ".png");
    }
    js("document.documentElement.removeAttribute('data-theme');");
    fs::remove_all(dir);
}

// The column menu from the keyboard: it opens below "⋮", its items take the arrow keys,
// Return changes a column, Escape closes it and gives the focus back to "⋮".
TEST_F(PanesE2E, TheColumnMenuFromTheKeyboard) {
    const std::string pane = pane_selector("local");
    click_row("local", "a.txt");
    client_->send_keys(client_->find_css(pane + " .col-menu-btn"), kReturn);
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .col-menu');", json::array({pane})));
    // One script for the open and the closed menu: without a menu the fields give null, an empty
    // list or 0 and do not throw. The third checkbox item is `Type`. Its cells are counted by
    // their computed display, because hidden ones stay in the document.
    const char* kMenu = R"JS(
        const pane = document.querySelector(arguments[0]);
        const menu = pane.querySelector(".col-menu");
        const button = pane.querySelector(".col-menu-btn").getBoundingClientRect();
        const view = pane.querySelector(".list-view").getBoundingClientRect();
        const box = menu?.getBoundingClientRect();
        const focused = document.activeElement;
        return { open: !!menu, focused: focused.getAttribute("role") + " " + focused.textContent,
                 below: box ? box.top >= button.bottom && box.top < button.bottom + 20 : null,
                 inside: box ? box.left >= view.left && box.right <= view.right : null,
                 roles: menu ? [...menu.children].map((c) => c.getAttribute("role")) : [],
                 controls: menu ? menu.querySelectorAll("[role^=menuitem] input, [role^=menuitem] button").length : 0,
                 type: menu ? [...menu.querySelectorAll("[role=menuitemcheckbox]")][2].getAttribute("aria-checked") : null,
                 typeCells: [...pane.querySelectorAll(".list > .row:not(.up) .col-type")].filter((c) => getComputedStyle(c).display !== "none").length };
    )JS";
    json opened = js(kMenu, json::array({pane}));
    EXPECT_EQ(opened["focused"], "menuitemcheckbox Size") << opened.dump();
    EXPECT_EQ(opened["below"], true) << opened.dump();
    EXPECT_EQ(opened["inside"], true) << opened.dump();
    // The first child has no role, and after it come four column items, a separator and one plain
    // item.
    EXPECT_EQ(opened["roles"], json::array({nullptr, "menuitemcheckbox", "menuitemcheckbox", "menuitemcheckbox",
                                            "menuitemcheckbox", "separator", "menuitem"}));
    // The item itself is what takes the keys; an input or button inside it would be a second stop
    // for the focus.
    EXPECT_EQ(opened["controls"], 0);

    // Down to "Type" and Return: the column shows, the menu stays, the selection does not move.
    json keys = json::array({{{"type", "keyDown"}, {"value", kArrowDown}}, {{"type", "keyUp"}, {"value", kArrowDown}},
                             {{"type", "keyDown"}, {"value", kReturn}}, {{"type", "keyUp"}, {"value", kReturn}}});
    // Sent to whatever has the focus, which is the menu's item. list_keys cannot be used here, as
    // it moves the focus to the list first.
    client_->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}));
    json toggled = js(kMenu, json::array({pane}));
    EXPECT_EQ(toggled["focused"], "menuitemcheckbox Type") << toggled.dump();
    EXPECT_EQ(toggled["type"], "true") << toggled.dump();
    EXPECT_GT(toggled["typeCells"].get<int>(), 0) << toggled.dump();
    // The list under the menu must not react to the arrow key, so the row clicked at the start is
    // still the only one selected.
    EXPECT_EQ(selected("local"), json::array({"a.txt"}));

    // Escape: closed, and the focus is back on "⋮".
    client_->actions(json::array({{{"type", "key"}, {"id", "keyboard"},
                                   {"actions", json::array({{{"type", "keyDown"}, {"value", kEscape}},
                                                            {{"type", "keyUp"}, {"value", kEscape}}})}}}));
    EXPECT_EQ(js("return !!document.querySelector('.col-menu');"), false);
    EXPECT_EQ(js("return document.activeElement === document.querySelector(arguments[0] + ' .col-menu-btn');",
                 json::array({pane})),
              true);
    // Tab closes it too, with the focus on "⋮" rather than on the page.
    client_->send_keys(client_->find_css(pane + " .col-menu-btn"), kReturn);
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .col-menu');", json::array({pane})));
    client_->actions(json::array({{{"type", "key"}, {"id", "keyboard"},
                                   {"actions", json::array({{{"type", "keyDown"}, {"value", kTab}},
                                                            {{"type", "keyUp"}, {"value", kTab}}})}}}));
    EXPECT_EQ(js("return !!document.querySelector('.col-menu');"), false);
    EXPECT_EQ(js("return document.activeElement === document.querySelector(arguments[0] + ' .col-menu-btn');",
                 json::array({pane})),
              true);
    // Opens the menu once more and presses its reset button, which hides `Type` again for the
    // tests that follow and closes the menu.
    js("document.querySelector(arguments[0] + ' .col-menu-btn').click();"
       "document.querySelector(arguments[0] + ' .col-menu > button').click();",
       json::array({pane}));
    EXPECT_EQ(js("return !!document.querySelector('.col-menu');"), false);

    // A press on the other pane's "⋮" closes this pane's menu (the other pane needs a server).
    std::string port = env_or_empty("TARROW_SSH_PORT");
    // A plain return, not a skip: the checks above have run without a server and count as passed.
    if (port.empty()) return;
    quick_connect("sftp", port, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD"));
    ASSERT_TRUE(trust_and_land());
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .col-menu-btn');", json::array({pane_selector("remote")})));
    // Pressed with the real pointer, because click() called in a script fires no press event, only
    // the click.
    press(pane + " .col-menu-btn");
    ASSERT_TRUE(wait_for("return !!document.querySelector(arguments[0] + ' .col-menu');", json::array({pane})));
    press(pane_selector("remote") + " .col-menu-btn");
    // Both are asked in one script, so that this menu being closed and the other one open must be
    // true at the same moment.
    EXPECT_TRUE(wait_for("return !document.querySelector(arguments[0] + ' .col-menu') && "
                         "!!document.querySelector(arguments[1] + ' .col-menu');",
                         json::array({pane, pane_selector("remote")})));
    // A second click on the same button closes the remote pane's menu before the session ends.
    js("document.querySelector(arguments[0] + ' .col-menu-btn').click();", json::array({pane_selector("remote")}));
    disconnect();
}

// Light and dark, connected and not, for a person to look at.
TEST_F(PanesE2E, ScreenshotsInALightAndADarkTheme) {
    // Sets the stored choice along with the attribute that colours the page, and the end of the
    // test removes the stored one again.
    js("localStorage.setItem('tarrow.theme', 'light'); document.documentElement.setAttribute('data-theme', 'light');");
    click_row("local", "a.txt");
    click_row("local", "c.txt", kShift);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot("panes-light.png");
    std::string port = env_or_empty("TARROW_SSH_PORT");
    // Without a server the dark picture is still taken, under the same name, but shows the panes
    // not connected.
    if (!port.empty()) {
        quick_connect("sftp", port, env_or_empty("TARROW_SSH_USER"), env_or_empty("TARROW_SSH_PASSWORD"));
        ASSERT_TRUE(trust_and_land());
        // The landing line comes first, so that the picture is not taken while the login is still
        // going on.
        wait_log("Landed at");
    }
    js("document.documentElement.setAttribute('data-theme', 'dark');");
    click_row("local", "b.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot("panes-dark-connected.png");
    if (!port.empty()) disconnect();
    js("document.documentElement.setAttribute('data-theme', 'rooftop'); localStorage.removeItem('tarrow.theme');");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot("panes-rooftop.png");
}

}  // namespace
}  // namespace tarrow::e2e
