// The page's frame in the real application: themes from the picker, the splitters and
// the stored layout, the dialogs, and the log, with hostile stored values and texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/page_suite.hpp"

namespace tarrow::e2e {
namespace {

using namespace keys;

// A site list whose port is a long text with markup in it: load_sites fails with an
// error text of more than 10,000 characters that quotes the markup.
std::string hostile_sites() {
    // The markup holds single quotes but no double quote or backslash, so it can be pasted into
    // the JSON below without escaping and the file stays valid JSON. If a page ever parsed it as
    // HTML, the broken image's handler would set window.__pwned, which is what later tests look
    // for.
    std::string port = "<b>bold</b><img src=x onerror='window.__pwned=1'>" + std::string(10000, 'x');
    return R"([{"id":"a","name":"n","host":"h","port":")" + port + R"("}])";
}

// The tests of a suite share one running page and its localStorage, so what one test stores or
// moves is still there for the next. The first-launch test therefore has to come first, and tests
// that need a known layout reset it themselves. GoogleTest runs tests in the order of definition
// unless told otherwise.
class PageFrameE2E : public PageSuite {
protected:
    // GoogleTest calls this once per suite, not once per test. DialogE2E inherits it, so its tests
    // get their own call with the same planted site list.
    static void SetUpTestSuite() {
        start("page-frame", [](const fs::path& home) {
            fs::path data = home.parent_path() / "xdg-data" / "dev.tarrow.tarrowftp";
            fs::create_directories(data);
            // The stream is a temporary, so it is flushed and closed at the end of this statement.
            // The file is complete on disk before the callback returns.
            std::ofstream(data / "sites.json") << hostile_sites();
        });
        // Waiting needs a client to run scripts through, so it is skipped when start left none.
        if (client_) wait_for_page();
    }

    // The page is up once its grid is built and its start-up has logged the failed site list.
    static void wait_for_page() {
        // A complete document alone does not show that the page's own start-up has run. The log
        // line does, and one is sure to come because the planted site list fails to load.
        wait_for("return document.readyState === 'complete' && document.querySelectorAll('.log-line').length > 0;", {},
                 10000);
    }

    // Gives the stored text as a JSON string, or JSON null when the key is absent. Calling
    // get<std::string>() on that null throws, so callers either know the key is set or check
    // first.
    static json stored(const std::string& key) {
        return js("return localStorage.getItem(arguments[0]);", json::array({key}));
    }

    // The share of a split row's width that its first panel has.
    static double share(const std::string& row) {
        // The computed column template is a list of pixel widths: first panel, splitter, second
        // panel. The middle one is left out of the sum, so "628px 8px 628px" gives 628 / 1256 =
        // 0.5.
        return js(R"JS(
            const cols = getComputedStyle(document.querySelector(arguments[0])).gridTemplateColumns.split(" ").map(parseFloat);
            return cols[0] / (cols[0] + cols[2]);
        )JS", json::array({row})).get<double>();
    }

    // The measured height can be fractional, so it is rounded to compare with the whole pixels the
    // layout stores.
    static int bottom_height() {
        return static_cast<int>(std::lround(js("return document.querySelector('.bottom').getBoundingClientRect().height;").get<double>()));
    }

    // Each call sends one sequence for the same mouse id. WebDriver keeps that source's position
    // and pressed buttons between calls, so a test can press in one call, inspect the page, and
    // release in another. A sequence that ends with the button down leaves it down for the next
    // call.
    static void pointer(const json& steps) {
        client_->actions(json::array(
            {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}}}));
    }

    // A pointer move whose origin is an element, written with the key the WebDriver standard uses
    // for element references. The offsets count from the element's centre, so the default 0, 0
    // aims at its middle.
    static json at_element(const std::string& selector, int x = 0, int y = 0) {
        return {{"type", "pointerMove"},
                {"origin", {{"element-6066-11e4-a52e-4f735466cecf", client_->find_css(selector)}}},
                {"x", x},
                {"y", y}};
    }

    // The window's scheme as the shell reports it.
    static json window_theme() {
        // A rejected call is turned into a text starting with "failed: ", so the script still
        // finishes and the comparison in the test shows the reason.
        return js_async("window.__TARROW_SHELL__.invoke('window:theme', {}).then(done, (e) => done('failed: ' + e));");
    }

    // A screenshot once the page has painted what it shows now.
    static void shoot(const std::string& name) {
        // A frame callback runs before its frame is painted, so one is not enough. The second runs
        // a frame later, when the first has been produced, and the timeout adds a little slack.
        js_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));");
        // Binary mode matters: text mode may translate line endings on some platforms and would
        // damage the PNG.
        std::ofstream(session_->output() / (name + ".png"), std::ios::binary) << client_->screenshot_png();
    }

    // Storage survives a reload, but the page's globals and its log do not. The wait is needed
    // again because the new document has to run its start-up before anything can be measured.
    static void reload() {
        client_->refresh();
        wait_for_page();
    }

};

// One row of the theme test. Both bg and scheme are null for "system", whose colours depend on the
// machine and so have no fixed value here.
struct ThemeCase {
    const char* id;
    const char* bg;      // the page background the theme paints
    const char* scheme;  // the window's and the page's colour scheme
};

// A first launch with empty storage: rooftop, a dark window, the default layout fitted to
// the window, and nothing stored.
TEST_F(PageFrameE2E, FirstLaunchShowsRooftopAndTheDefaultLayout) {
    // Holds just while nothing has been stored, so this test must run before those that pick a
    // theme or move a splitter.
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "rooftop");
    EXPECT_EQ(window_theme(), "dark");
    EXPECT_NEAR(share(".panes"), 0.5, 0.002);
    EXPECT_NEAR(share(".bottom"), 0.6, 0.002);
    EXPECT_EQ(bottom_height(), 240);
    // Showing the defaults must not save them: an empty storage after start-up proves that loading
    // the page writes nothing.
    EXPECT_EQ(js("return localStorage.length;"), 0);
    // The grid fills the window with its 8 px padding; the panes row keeps the rest.
    json rects = js(R"JS(
        const r = (s) => { const b = document.querySelector(s).getBoundingClientRect();
                           return [b.left, b.top, b.width, b.height]; };
        return { app: r(".app"), bar: r(".connect-bar"), panes: r(".panes"), bottom: r(".bottom"),
                 split: r(".app > .splitter.row"), inner: [innerWidth, innerHeight] };
    )JS");
    // The exact numbers below depend on a page area of 1280 by 780 pixels. A different window size
    // fails here first, with all the measured boxes in the message.
    EXPECT_EQ(rects["app"], json::array({0, 0, 1280, 780})) << rects.dump();
    EXPECT_EQ(rects["bar"][0], 8);
    EXPECT_EQ(rects["bar"][1], 8);
    EXPECT_EQ(rects["split"][3], 8);
    // Top plus height is the bottom edge of the lower panel: 780 less the 8 px padding is 772.
    EXPECT_EQ(rects["bottom"][1].get<double>() + rects["bottom"][3].get<double>(), 772);
}

// The wordmark's font comes from the asset table (WOFF2 first) under the page's policy.
TEST_F(PageFrameE2E, WordmarkFontLoadsFromTheAssetTable) {
    // Loading the font explicitly makes the test independent of whether the wordmark has been
    // painted yet. Quotes are stripped from the family names because engines differ in whether
    // they keep them.
    json font = js_async(R"JS(
        document.fonts.load("800 17px 'Bricolage Grotesque'").then(() => {
          const faces = [...document.fonts].filter((f) => f.family.replace(/["']/g, "") === "Bricolage Grotesque");
          done({ loaded: document.fonts.check("800 17px 'Bricolage Grotesque'"),
                 status: faces.map((f) => f.status), weight: faces.map((f) => f.weight),
                 family: getComputedStyle(document.querySelector(".wordmark")).fontFamily });
        }, (e) => done({ failed: String(e) }));
    )JS");
    EXPECT_EQ(font["loaded"], true) << font.dump();
    // Comparing with a list of one element checks two things: a single face is registered for the
    // family, and it has loaded.
    EXPECT_EQ(font["status"], json::array({"loaded"})) << font.dump();
    EXPECT_EQ(font["weight"], json::array({"800"})) << font.dump();
    // The family must be the first choice in the computed list. A fallback in front of it would
    // hide the loaded font.
    EXPECT_TRUE(font["family"].get<std::string>().starts_with("\"Bricolage Grotesque\"")) << font.dump();
}

// Picks each theme in turn and checks the page, the storage and the native window together.
// "rooftop" is last, so the tests that follow start from a named theme.
TEST_F(PageFrameE2E, EveryThemeAppliesFromThePicker) {
    const ThemeCase cases[] = {
        {"system", nullptr, nullptr},
        {"light", "rgb(245, 246, 248)", "light"},
        {"dark", "rgb(23, 25, 29)", "dark"},
        {"midnight", "rgb(11, 18, 32)", "dark"},
        {"forest", "rgb(17, 24, 19)", "dark"},
        {"dusk", "rgb(22, 19, 31)", "dark"},
        {"paper", "rgb(244, 239, 230)", "light"},
        {"contrast", "rgb(0, 0, 0)", "dark"},
        {"rooftop", "rgb(30, 36, 44)", "dark"},
    };
    for (const ThemeCase& c : cases) {
        SCOPED_TRACE(c.id);
        click(".theme-picker > button");
        EXPECT_EQ(js("return document.querySelector('.theme-picker > button').getAttribute('aria-expanded');"), "true");
        EXPECT_EQ(js("return document.querySelectorAll('.theme-menu [role=option]').length;"), 9);
        click(std::string(".theme-option[data-theme-id='") + c.id + "']");
        // Gives a colour change still under way time to finish, since the background is read as
        // the computed value at that moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        json state = js(R"JS(
            const root = document.documentElement;
            return { attr: root.getAttribute("data-theme"), bg: getComputedStyle(document.body).backgroundColor,
                     scheme: getComputedStyle(root).colorScheme, open: !!document.querySelector(".theme-menu"),
                     stored: localStorage.getItem("tarrow.theme"),
                     darkSystem: matchMedia("(prefers-color-scheme: dark)").matches };
        )JS");
        // The id is stored for "system" too, although that theme sets no attribute on the root
        // element.
        EXPECT_EQ(state["stored"], c.id);
        EXPECT_EQ(state["open"], false);
        // This row needs its own branch: its null bg and scheme must not reach the string
        // comparisons in the other one.
        if (std::string(c.id) == "system") {
            // No attribute: the base values, or the dark ones while the system is dark.
            EXPECT_TRUE(state["attr"].is_null()) << state.dump();
            // The two expected colours are those of the "dark" and "light" rows above.
            EXPECT_EQ(state["bg"], state["darkSystem"].get<bool>() ? "rgb(23, 25, 29)" : "rgb(245, 246, 248)");
        } else {
            EXPECT_EQ(state["attr"], c.id);
            EXPECT_EQ(state["bg"], c.bg);
            EXPECT_EQ(state["scheme"], c.scheme);
            // The page's scheme and the window's are separate states, so both are checked. This
            // one is asked of the shell, not read from the styles.
            EXPECT_EQ(window_theme(), c.scheme);
        }
        shoot(std::string("theme-") + c.id);
    }
    // The picker open, for a person to look at.
    click(".theme-picker > button");
    shoot("theme-picker-open");
    // Leaves the picker closed for the next test, which opens it by pressing the same button.
    client_->press_keys(kEscape);
    EXPECT_EQ(js("return !!document.querySelector('.theme-menu');"), false);
}

// Hovering changes the root's attribute for a look, while the stored choice stays put until an
// option is clicked. Both ways of leaving without a choice, Escape and a press elsewhere, must
// bring the earlier theme back.
TEST_F(PageFrameE2E, HoveringPreviewsAndEscapeRestoresWithoutStoring) {
    click(".theme-picker > button");
    // Kept as JSON, so the comparisons below also hold if nothing was stored and the value is
    // null.
    json before = stored("tarrow.theme");
    // Needs a named theme to be active: "system" has no attribute, and reading the null as a
    // string would throw.
    std::string current = js("return document.documentElement.getAttribute('data-theme');").get<std::string>();
    pointer(json::array({at_element(".theme-option[data-theme-id='paper']")}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "paper");
    client_->press_keys(kEscape);
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), current);
    EXPECT_EQ(js("return !!document.querySelector('.theme-menu');"), false);
    EXPECT_EQ(stored("tarrow.theme"), before);
    // A press outside the open picker closes it the same way.
    click(".theme-picker > button");
    pointer(json::array({at_element(".theme-option[data-theme-id='dusk']")}));
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "dusk");
    // The release belongs to the sequence, or the button would stay down into later pointer calls.
    pointer(json::array({at_element(".log-list"), {{"type", "pointerDown"}, {"button", 0}}, {{"type", "pointerUp"}, {"button", 0}}}));
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), current);
    EXPECT_EQ(js("return !!document.querySelector('.theme-menu');"), false);
    EXPECT_EQ(stored("tarrow.theme"), before);
}

TEST_F(PageFrameE2E, PaneSplitterDragStoresOnlyAtTheEnd) {
    // This clears just the stored copy. The layout on screen does not change, so the share of
    // about 0.5 expected below relies on no earlier test having moved this splitter.
    js("localStorage.removeItem('tarrow.layout');");
    double start = share(".panes");
    EXPECT_NEAR(start, 0.5, 0.01);
    // Press and move, then look before releasing.
    pointer(json::array({at_element(".panes > .splitter"), {{"type", "pointerDown"}, {"button", 0}},
                         {{"type", "pointerMove"}, {"origin", "pointer"}, {"x", 60}, {"y", 0}},
                         {{"type", "pointerMove"}, {"origin", "pointer"}, {"x", 60}, {"y", 0}}}));
    // Read while the button is still down. A store on every move would show up here, as the key
    // was removed at the start.
    json during = js("return { body: document.body.className, stored: localStorage.getItem('tarrow.layout') };");
    double moved = share(".panes");
    pointer(json::array({{{"type", "pointerUp"}, {"button", 0}}}));
    EXPECT_NE(during["body"].get<std::string>().find("split-col"), std::string::npos) << during.dump();
    EXPECT_TRUE(during["stored"].is_null()) << during.dump();
    // The two moves add up to 120 px. Over the 1256 px the panes share in a 1280 px window that is
    // about 0.096, well above the 0.05 asked for.
    EXPECT_GT(moved, start + 0.05);
    EXPECT_EQ(js("return document.body.className;"), "");
    json after = stored("tarrow.layout");
    // Stops the test here if nothing was stored, because reading null as a string below would
    // throw.
    ASSERT_TRUE(after.is_string());
    EXPECT_NEAR(json::parse(after.get<std::string>())["panes"].get<double>(), moved, 0.005);

    // Dragging far beyond the window keeps each pane at least 340 px wide.
    pointer(json::array({at_element(".panes > .splitter"), {{"type", "pointerDown"}, {"button", 0}},
                         {{"type", "pointerMove"}, {"origin", "viewport"}, {"x", 1270}, {"y", 300}},
                         {{"type", "pointerUp"}, {"button", 0}}}));
    // The width the two panes share, without the 8 px splitter. At 1264 px for the row it is 1256,
    // so the right pane's 340 px leave the left one 1 - 340 / 1256, about 0.729.
    double right = js("return document.querySelector('.panes').getBoundingClientRect().width;").get<double>() - 8;
    EXPECT_NEAR(share(".panes"), 1 - 340 / right, 0.002);

    // A press with the secondary button starts nothing (sent by the page itself: a real
    // one would open the web view's own context menu).
    std::string before = stored("tarrow.layout").get<std::string>();
    // dispatchEvent returns false when a handler cancelled the event, so pressed is true if the
    // splitter took the press. The move 200 px to the left would visibly change the share if a
    // drag had begun.
    json secondary = js(R"JS(
        const s = document.querySelector(".panes > .splitter");
        const r = s.getBoundingClientRect();
        const at = (x) => ({ bubbles: true, cancelable: true, pointerId: 9, isPrimary: true, button: 2, buttons: 2,
                             clientX: x, clientY: r.top + r.height / 2 });
        const pressed = !s.dispatchEvent(new PointerEvent("pointerdown", at(r.left + 4)));
        const body = document.body.className;
        s.dispatchEvent(new PointerEvent("pointermove", at(r.left - 200)));
        s.dispatchEvent(new PointerEvent("pointerup", at(r.left - 200)));
        return { pressed, body };
    )JS");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ(secondary, (json{{"pressed", false}, {"body", ""}}));
    EXPECT_EQ(stored("tarrow.layout"), before);
    EXPECT_NEAR(share(".panes"), 1 - 340 / right, 0.002);
}

TEST_F(PageFrameE2E, ArrowKeysStoreAtOnceAndResetsRestoreTheDefaults) {
    // Keys go to the focused element, so each splitter has to be focused before its keys are sent.
    js("localStorage.removeItem('tarrow.layout'); document.querySelector('.panes > .splitter').focus();");
    // Reset first, so the steps start from the default share.
    client_->press_keys(kHome);
    // A plain arrow moves the share by 0.02 and one with Shift by 0.1: 0.5 becomes 0.52, then
    // 0.62. Each step is read back from storage right after the key, with no release or delay in
    // between.
    client_->press_keys(kArrowRight);
    EXPECT_NEAR(json::parse(stored("tarrow.layout").get<std::string>())["panes"].get<double>(), 0.52, 1e-9);
    client_->press_keys(kArrowRight, kShift);
    EXPECT_NEAR(json::parse(stored("tarrow.layout").get<std::string>())["panes"].get<double>(), 0.62, 1e-9);
    EXPECT_NEAR(share(".panes"), 0.62, 0.002);
    // The accessible value is the share in whole percent, so 0.62 reads as "62".
    EXPECT_EQ(js("return document.querySelector('.panes > .splitter').getAttribute('aria-valuenow');"), "62");
    // Up belongs to the other direction, so a splitter between columns must ignore it and keep
    // 0.62.
    client_->press_keys(kArrowUp);
    EXPECT_NEAR(json::parse(stored("tarrow.layout").get<std::string>())["panes"].get<double>(), 0.62, 1e-9);
    client_->press_keys(kHome);
    EXPECT_NEAR(json::parse(stored("tarrow.layout").get<std::string>())["panes"].get<double>(), 0.5, 1e-9);

    // The row splitter: Down makes the bottom panel smaller by 16, Shift+Up larger by 64.
    js("document.querySelector('.app > .splitter.row').focus();");
    // 240 - 16 = 224, and then 224 + 64 = 288 with Shift. The stored number and the measured
    // height are both checked, as they could drift apart.
    client_->press_keys(kArrowDown);
    EXPECT_EQ(json::parse(stored("tarrow.layout").get<std::string>())["bottom"], 224);
    EXPECT_EQ(bottom_height(), 224);
    client_->press_keys(kArrowUp, kShift);
    EXPECT_EQ(json::parse(stored("tarrow.layout").get<std::string>())["bottom"], 288);
    EXPECT_EQ(bottom_height(), 288);

    // A double-click resets and stores.
    pointer(json::array({at_element(".app > .splitter.row"), {{"type", "pointerDown"}, {"button", 0}},
                         {{"type", "pointerUp"}, {"button", 0}}, {{"type", "pointerDown"}, {"button", 0}},
                         {{"type", "pointerUp"}, {"button", 0}}}));
    // The two presses at one spot in a single sequence count as a double-click, which takes the
    // height from 288 back to 240.
    EXPECT_EQ(json::parse(stored("tarrow.layout").get<std::string>())["bottom"], 240);
    EXPECT_EQ(bottom_height(), 240);

    // The queue splitter keeps 260 px for the queue and 180 for the log.
    js("document.querySelector('.bottom > .splitter').focus();");
    // Six steps of 0.1 from 0.6 would reach 1.2, so the limit is sure to be hit whatever the exact
    // window width.
    for (int i = 0; i < 6; ++i) client_->press_keys(kArrowRight, kShift);
    double width = js("return document.querySelector('.bottom').getBoundingClientRect().width;").get<double>() - 8;
    // With 1256 px to share, the log's 180 px leave the queue 1 - 180 / 1256, about 0.857.
    EXPECT_NEAR(share(".bottom"), 1 - 180 / width, 0.002);
    pointer(json::array({at_element(".bottom > .splitter"), {{"type", "pointerDown"}, {"button", 0}},
                         {{"type", "pointerUp"}, {"button", 0}}, {{"type", "pointerDown"}, {"button", 0}},
                         {{"type", "pointerUp"}, {"button", 0}}}));
    EXPECT_NEAR(share(".bottom"), 0.6, 0.002);
    // Compares the whole object, so a missing or additional key fails as well. The exact fractions
    // can be compared because a reset stores the default itself, not a measured share.
    EXPECT_EQ(json::parse(stored("tarrow.layout").get<std::string>()), (json{{"panes", 0.5}, {"bottom", 240}, {"queue", 0.6}}));
}

TEST_F(PageFrameE2E, ReloadRestoresThemeAndLayout) {
    click(".theme-picker > button");
    click(".theme-option[data-theme-id='forest']");
    js("document.querySelector('.panes > .splitter').focus();");
    // Home first makes the result independent of earlier tests: 0.5 plus one Shift step is the 0.6
    // expected after the reload.
    client_->press_keys(kHome);
    client_->press_keys(kArrowRight, kShift);
    js("document.querySelector('.app > .splitter.row').focus();");
    client_->press_keys(kArrowUp, kShift);
    // Taken from the screen instead of a fixed number, since this height depends on where earlier
    // tests left the splitter.
    int bottom = bottom_height();
    reload();
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "forest");
    EXPECT_NEAR(share(".panes"), 0.6, 0.002);
    EXPECT_EQ(bottom_height(), bottom);
    EXPECT_EQ(window_theme(), "dark");
}

TEST_F(PageFrameE2E, CorruptStoredValuesFallBackToTheDefaults) {
    // One value is a theme id that does not exist and carries markup, the other is not JSON at
    // all. Both are read at start-up, so the reload has to get past them.
    js(R"JS(
        localStorage.setItem("tarrow.theme", "<img src=x onerror='window.__pwned=1'>");
        localStorage.setItem("tarrow.layout", "{not json");
    )JS");
    reload();
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme');"), "rooftop");
    EXPECT_NEAR(share(".panes"), 0.5, 0.002);
    EXPECT_NEAR(share(".bottom"), 0.6, 0.002);
    EXPECT_EQ(bottom_height(), 240);
    // Reading never writes back.
    EXPECT_EQ(stored("tarrow.layout"), "{not json");

    // Out-of-range numbers: shares fall back, a huge height is fitted to the window.
    js(R"JS(localStorage.setItem("tarrow.layout", '{"panes":-1,"bottom":1e9,"queue":2}');)JS");
    // The theme with the markup is still stored for this second load, so the check of
    // window.__pwned further down covers it too.
    reload();
    EXPECT_NEAR(share(".panes"), 0.5, 0.002);
    EXPECT_NEAR(share(".bottom"), 0.6, 0.002);
    json sizes = js(R"JS(
        const h = (s) => document.querySelector(s).getBoundingClientRect().height;
        return { root: h(".app"), bar: h(".connect-bar"), panes: h(".panes"), inner: innerHeight };
    )JS");
    // The largest height the lower panel may take is what remains once the panes row has kept its
    // 240 px. The stored 1e9 has to come down to exactly this.
    int max_bottom = static_cast<int>(std::lround(sizes["root"].get<double>() - sizes["bar"].get<double>() - 32 - 240));
    EXPECT_EQ(bottom_height(), max_bottom) << sizes.dump();
    // One pixel below 240, because the height of the lower panel is rounded to whole pixels.
    EXPECT_GE(sizes["panes"].get<double>(), 239.0) << sizes.dump();
    EXPECT_EQ(sizes["root"], sizes["inner"]);
    // The text must be unchanged character for character: fitting the layout to the window affects
    // what is shown, not what is stored.
    EXPECT_EQ(stored("tarrow.layout"), R"({"panes":-1,"bottom":1e9,"queue":2})");
    EXPECT_TRUE(js("return window.__pwned === undefined;").get<bool>());
    // Clears both bad values, and the reload is what makes the page drop them, so the tests that
    // follow see the defaults again.
    js("localStorage.removeItem('tarrow.layout'); localStorage.removeItem('tarrow.theme');");
    reload();
}

TEST_F(PageFrameE2E, FailedCommandShowsWholeInTheLogAsText) {
    // Collects one object per log line and appends a last one with the measurements of the log box
    // and the window. The text is cut after the time and the one character that separates them.
    json log = js(R"JS(
        const lines = [...document.querySelectorAll(".log-list .log-line")];
        const list = document.querySelector(".log-list").getBoundingClientRect();
        const box = document.querySelector(".log").getBoundingClientRect();
        const l = document.querySelector(".log-list");
        return lines.map((line) => ({
          kind: line.className,
          time: line.querySelector("time").textContent,
          text: line.textContent.slice(line.querySelector("time").textContent.length + 1),
          elements: line.querySelectorAll("*").length,
        })).concat([{ box: [box.left, box.top, box.right, box.bottom], list: [list.width, list.height],
                      scrollWidth: document.documentElement.scrollWidth, inner: [innerWidth, innerHeight],
                      logScroll: [l.scrollTop + l.clientHeight, l.scrollHeight, l.scrollWidth, l.clientWidth],
                      pwned: window.__pwned === undefined }]);
    )JS");
    // One log line plus the object with the measurements. The page must have logged nothing but
    // the failed load since it was last loaded.
    ASSERT_EQ(log.size(), 2u) << log.dump().substr(0, 2000);
    const json& line = log[0];
    EXPECT_EQ(line["kind"], "log-line error");
    std::string text = line["text"].get<std::string>();
    const std::string head = "Loading sites: invalid type: string \"<b>bold</b><img src=x onerror='window.__pwned=1'>xxx";
    EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 200);
    // The native side quotes at most the value's first 1,000 characters; the log shows the
    // whole text it was given, to its last character.
    EXPECT_GT(text.size(), 1050u);
    // The markup is 49 characters long, so 1000 - 49 = 951 letters x of the value should follow it
    // in the quoted part.
    const std::size_t markup = std::string("<b>bold</b><img src=x onerror='window.__pwned=1'>").size();
    // The closing "'>" in front and the ellipsis behind pin the run of x on both sides, so one
    // letter more or less fails.
    EXPECT_NE(text.find("'>" + std::string(1000 - markup, 'x') + "\u2026\", expected u16 at line 1 column "),
              std::string::npos)
        << text.substr(text.size() - 100);
    // Had the markup been parsed, the b and img elements would be counted here as well.
    EXPECT_EQ(line["elements"], 1) << "only the time is an element: the text stays text";
    EXPECT_FALSE(line["time"].get<std::string>().empty());

    const json& layout = log[1];
    EXPECT_TRUE(layout["pwned"].get<bool>());
    // The long line wraps inside the log box; the window gains no scrolling and the box
    // stays inside the window, scrolled to the end of the line.
    EXPECT_EQ(layout["scrollWidth"], layout["inner"][0]);
    EXPECT_LE(layout["box"][2].get<double>(), layout["inner"][0].get<double>());
    EXPECT_LE(layout["box"][3].get<double>(), layout["inner"][1].get<double>());
    // Equal scroll and client widths mean that the long run of x is broken over several lines even
    // though it has no spaces.
    EXPECT_EQ(layout["logScroll"][2], layout["logScroll"][3]) << "no sideways scrolling in the log";
    // scrollTop can be fractional while scrollHeight is a whole number, so a difference of one
    // pixel still counts as the end.
    EXPECT_GE(layout["logScroll"][0].get<double>() + 1, layout["logScroll"][1].get<double>()) << "scrolled to the end";
    shoot("long-error");
}

// The dialogs, through the same host the flows use.
class DialogE2E : public PageFrameE2E {
protected:
    // Starts a question and returns while the dialog is still open, since the test itself has to
    // answer it. The call must be an expression that gives a promise; its result lands in
    // window.__answer, which holds "pending" until then. There is one such slot, so a second
    // question open at the same time needs a variable of its own.
    static void ask(const std::string& call) {
        js("window.__answer = 'pending'; " + call + ".then((a) => (window.__answer = a));");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Polls up to 20 times, 50 ms apart, so a dialog that is not answered costs about a second and
    // then gives "pending" instead of hanging the test. Null cannot serve as that marker because
    // it is the real answer of a cancelled prompt.
    static json answer() {
        for (int i = 0; i < 20; ++i) {
            json a = js("return window.__answer;");
            if (a != "pending") return a;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "pending";
    }
    static bool shown() { return js("return !!document.querySelector('.modal-backdrop');").get<bool>(); }
    static void click_backdrop() {
        // A fixed point near the left edge, which must lie outside the form for the press to hit
        // the backdrop.
        pointer(json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", 20}, {"y", 300}},
                             {{"type", "pointerDown"}, {"button", 0}},
                             {{"type", "pointerUp"}, {"button", 0}}}));
    }
};

TEST_F(DialogE2E, PromptAnsweredWithReturnEscapeAndBackdrop) {
    ask(R"(window.__tarrowDialogs.prompt("New folder name", "  draft  ", "Create"))");
    ASSERT_TRUE(shown());
    json focus = js(R"JS(
        const f = document.querySelector(".modal input");
        return { focused: document.activeElement === f, start: f.selectionStart, end: f.selectionEnd, value: f.value,
                 ok: document.querySelector(".modal button[type=submit]").textContent,
                 okClass: document.querySelector(".modal button[type=submit]").className };
    )JS");
    EXPECT_EQ(focus["focused"], true);
    EXPECT_EQ(focus["start"], 0);
    // "  draft  " has 2 + 5 + 2 = 9 characters: the start value is shown untrimmed and selected
    // whole, blanks included.
    EXPECT_EQ(focus["end"], 9);
    EXPECT_EQ(focus["ok"], "Create");
    EXPECT_EQ(focus["okClass"], "primary");
    shoot("dialog-prompt");
    // Typing replaces the selected text.
    client_->press_keys(" reports ");
    client_->press_keys(kReturn);
    // The blanks typed around the word are gone: trimming happens when the answer is given, not
    // while typing.
    EXPECT_EQ(answer(), "reports");
    EXPECT_FALSE(shown());

    ask(R"(window.__tarrowDialogs.prompt("Rename", "a.txt", "Rename"))");
    client_->press_keys(kEscape);
    EXPECT_TRUE(answer().is_null());
    EXPECT_FALSE(shown());

    ask(R"(window.__tarrowDialogs.prompt("Rename", "a.txt", "Rename"))");
    // A click inside the form is no click on the backdrop.
    click(".modal h2");
    EXPECT_TRUE(shown());
    // A click on the heading must neither close the dialog nor settle its promise, so the same
    // question can still be cancelled below.
    EXPECT_EQ(js("return window.__answer;"), "pending");
    click_backdrop();
    EXPECT_TRUE(answer().is_null());
    EXPECT_FALSE(shown());

    // Only blanks give null; the unchanged start gives it trimmed.
    ask(R"(window.__tarrowDialogs.prompt("Name"))");
    // Three blanks trim to nothing, and an empty name is answered like a cancelled prompt, so
    // callers have one case to handle.
    client_->press_keys("   ");
    client_->press_keys(kReturn);
    EXPECT_TRUE(answer().is_null());
    ask(R"(window.__tarrowDialogs.prompt("Name", " kept "))");
    click(".modal button[type=submit]");
    EXPECT_EQ(answer(), "kept");
}

TEST_F(DialogE2E, ConfirmAnsweredWithReturnEscapeAndBackdrop) {
    ask(R"(window.__tarrowDialogs.confirm("Delete “a.txt”?", "This permanently deletes.", "Delete", true))");
    json state = js(R"JS(
        const ok = document.querySelector(".modal button[type=submit]");
        return { focused: document.activeElement === ok, cls: ok.className, body: document.querySelector(".modal p").textContent };
    )JS");
    // The submit button has the focus, which is why Return alone confirms. The fourth argument,
    // true here, adds the "danger" class; the calls below leave it out and get plain "primary".
    EXPECT_EQ(state["focused"], true);
    EXPECT_EQ(state["cls"], "primary danger");
    EXPECT_EQ(state["body"], "This permanently deletes.");
    shoot("dialog-confirm");
    client_->press_keys(kReturn);
    EXPECT_EQ(answer(), true);
    EXPECT_FALSE(shown());

    ask(R"(window.__tarrowDialogs.confirm("Trust host?", "Key"))");
    EXPECT_EQ(js("return document.querySelector('.modal button[type=submit]').className;"), "primary");
    client_->press_keys(kEscape);
    // A dismissed confirm gives false where a dismissed prompt gives null.
    EXPECT_EQ(answer(), false);

    ask(R"(window.__tarrowDialogs.confirm("Trust host?", "Key"))");
    click_backdrop();
    EXPECT_EQ(answer(), false);

    ask(R"(window.__tarrowDialogs.confirm("Trust host?", "Key"))");
    // In the row of actions the button of type "button" is the one that declines; the submit
    // button is the one that agrees.
    click(".modal-actions button[type=button]");
    EXPECT_EQ(answer(), false);
    EXPECT_FALSE(shown());
}

TEST_F(DialogE2E, NewQuestionCancelsTheShownOneAndMarkupStaysText) {
    ask(R"(window.__tarrowDialogs.prompt("New folder name"))");
    // The second answer goes to its own variable. Using ask would set window.__answer back to
    // "pending" and lose the first question's answer.
    js(R"JS(
        window.__second = "pending";
        window.__tarrowDialogs.confirm("<b>Trust</b> <img src=x onerror='window.__pwned=1'>?",
                                       "<i>key</i>\nline two").then((a) => (window.__second = a));
    )JS");
    EXPECT_TRUE(answer().is_null()) << "the prompt's asker hears null at once";
    json state = js(R"JS(
        const m = document.querySelector(".modal");
        return { count: document.querySelectorAll(".modal").length, title: m.querySelector("h2").textContent,
                 body: m.querySelector("p").textContent, markup: m.querySelectorAll("b, i, img").length,
                 pwned: window.__pwned === undefined };
    )JS");
    // The second dialog replaces the first instead of stacking on it, so one Return below is
    // enough to leave none open.
    EXPECT_EQ(state["count"], 1);
    EXPECT_EQ(state["title"], "<b>Trust</b> <img src=x onerror='window.__pwned=1'>?");
    EXPECT_EQ(state["body"], "<i>key</i>\nline two");
    // Neither the title nor the body may create elements from its text; the tags are seen as plain
    // characters in the two checks above.
    EXPECT_EQ(state["markup"], 0);
    EXPECT_EQ(state["pwned"], true);
    client_->press_keys(kReturn);
    // answer() polls the other variable, so the second promise gets a fixed pause to settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(js("return window.__second;"), true);
    EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace tarrow::e2e
