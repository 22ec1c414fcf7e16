// The built application in a real X server (Xvfb, from the display fixture), driven
// through WebKitWebDriver: window sizes, painting, the page's policy, the bridge key,
// the commands and the access list, and a click that runs a command.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/page_suite.hpp"
#include "integration/ftp/fake_ftp_server.hpp"
#include "integration/ftp/fake_listings.hpp"
#include "lib/app_identity.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"
#include "shell/reply_handoffs.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Checks the running application from outside, through scripts in its page, Xlib and XTest calls
// on its display, and the files in its data folder. The ShellE2E tests share one application and
// one WebDriver session, started once for the suite, so a test that changes the window's size puts
// it back for the tests after it. Page scripts hand their results back as JSON, and what a script
// cannot see, such as the icon, the window class or a maximise request, is read from the X server.
// Work that finishes asynchronously is polled against a limit or given a short pause. The tests of
// process exit and of a missing display start processes of their own, because there the
// application ends.
extern char** environ;

namespace tarrow::e2e {
namespace {

// The two raw literals join into one line of text without a final newline.
// SetupHookCopiedTheEarlierReleasesSites compares the copied file with it byte for byte, so a
// change in spacing here is a change in the expected file too.
const char* kEarlierSites =
    R"([{"id":"old1","name":"Old site","host":"127.0.0.1","port":21,"user":"","protocol":"ftp","keyPath":null,)"
    R"("acceptInvalidCerts":false,"passive":true,"remoteDir":null,"localDir":null,"savePassword":false}])";

// Holds what the ShellE2E tests share beyond the base suite. Everything is static because the
// suite's set-up runs before any test object exists.
class ShellE2E : public PageSuite {
protected:
    // GoogleTest calls this once, before the suite's first test. The files that the callback makes
    // are expected values elsewhere: HomeAndListingCommandsAnswer wants exactly projects and
    // notes.txt, apart from dot entries, so a file added here must be added there.
    static void SetUpTestSuite() {
        start("e2e", [](const fs::path& home) {
            // Creates the home folder as well if it is not there yet, which the write of notes.txt
            // below needs.
            fs::create_directories(home / "projects");
            // Six bytes with the newline, the count that TransferEventsFromTheWorkerReachThePage
            // expects as transferred. The stream is a temporary, so the file is closed and
            // complete when the statement ends.
            std::ofstream(home / "notes.txt") << "hello\n";
            // An earlier release's data folder beside ours: the setup hook copies its site list.
            fs::create_directories(home.parent_path() / "xdg-data" / "dev.vessa.vessaftp");
            std::ofstream(home.parent_path() / "xdg-data" / "dev.vessa.vessaftp" / "sites.json") << kEarlierSites;
        });
        // Without a session there are no paths to take over and no page to wait for, so both paths
        // stay empty.
        if (!session_) return;
        output_ = session_->output();
        home_ = session_->home();
        // The page has started when its grid is there and its first commands have been answered.
        wait_for("return !!document.querySelector('.app .log-list') && document.readyState === 'complete';", {}, 10000);
    }

    // Takes a list of [name, arguments] pairs and sends them all without waiting in between. A
    // rejected call is turned into {ok: false, error}, so one refusal does not reject the whole
    // Promise.all, and answer i belongs to call i whatever order they finish in. The list is
    // wrapped in another array so that the script receives it whole as arguments[0].
    static json invoke_all(const json& calls) {
        return js_async(R"JS(
            const calls = arguments[0];
            Promise.all(calls.map(([cmd, args]) => window.__TARROW_SHELL__.invoke(cmd, args).then(
                (value) => ({ ok: true, value }), (error) => ({ ok: false, error }))))
              .then(done);
        )JS", json::array({calls}));
    }

    // Where logs, screenshots and sanitizer reports are written.
    static inline fs::path output_;
    // The application's home folder. Its data folders are under xdg-data beside it, which is why
    // tests reach them through home_.parent_path().
    static inline fs::path home_;
};

// Needs the window still at its opening size, and ends by restoring it, since
// PagePaintsOverTheWindowBackground accepts only a picture of 1280 x 780.
TEST_F(ShellE2E, WindowOpensAtItsSizeAndKeepsItsLeastSize) {
    json size = js("return [window.innerWidth, window.innerHeight];");
    EXPECT_EQ(size, json::array({1280, 780}));
    json inner = invoke_all(json::array({json::array({"window:inner_size", json::object()})}));
    EXPECT_EQ(inner[0]["value"], (json{{"width", 1280}, {"height", 780}}));

    // The window's resized event reaches a page listener with the new inner size.
    js_async(R"JS(
        const shell = window.__TARROW_SHELL__;
        window.__resized = [];
        const id = shell.transformCallback((e) => window.__resized.push(e.payload));
        shell.invoke("event:listen", { event: "window:resized", handler: id }).then(done);
    )JS");
    // A new size reaches the page once the window system has applied it: polled, up to 5 s.
    auto inner_size_when = [&](const std::function<bool(const json&)>& done) {
        // Holds the last size read, which is returned even if the condition was never met. The
        // caller compares it again, so a timeout shows up as a failed expectation with the actual
        // size in it.
        json size;
        for (int i = 0; i < 100; ++i) {
            size = js("return [window.innerWidth, window.innerHeight];");
            if (done(size)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return size;
    };
    // Well below the least size on both axes, so a page of 820 x 520 shows that the request was
    // held at the limit.
    client_->set_window_rect(400, 300);
    const json least = json::array({820, 520});
    EXPECT_EQ(inner_size_when([&](const json& size) { return size == least; }), least);
    const json least_event = {{"width", 820}, {"height", 520}};
    json resized;
    // Several resized events may arrive on the way to the final size, so the loop waits for the
    // newest one to match and does not look at how many there are.
    for (int i = 0; i < 100; ++i) {
        resized = js("return window.__resized;");
        if (!resized.empty() && resized.back() == least_event) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // back() on an empty array is undefined, so the test stops here if no event came at all.
    ASSERT_FALSE(resized.empty());
    EXPECT_EQ(resized.back(), least_event);
    client_->set_window_rect(1600, 1000);
    // Any width above the opening one will do: the point is that the window can grow, not that it
    // reaches an exact size.
    json large = inner_size_when([](const json& size) { return size[0].get<int>() > 1280; });
    EXPECT_GT(large[0].get<int>(), 1280) << "no largest size";
    json rect = client_->window_rect();
    // The WebDriver rectangle covers more height than the page does, so the difference is added to
    // the wanted 780. With an outer height of 1000 and a page height of 953, the request is 1000 -
    // 953 + 780 = 827. The width is passed as it is, which counts on nothing beside the page.
    client_->set_window_rect(1280, rect["height"].get<int>() - large[1].get<int>() + 780);
    const json opening = json::array({1280, 780});
    EXPECT_EQ(inner_size_when([&](const json& size) { return size == opening; }), opening);
}

// The shown X window titled `title`, or 0 (GDK's hidden leader window carries the
// application name too).
Window find_window(Display* x, Window under, const char* title) {
    // Searches depth first: the window itself, then its children from the bottom of the stacking
    // order up, stopping at the first match. Xlib allocates the name and the child list, so both
    // are released with XFree.
    char* name = nullptr;
    if (XFetchName(x, under, &name) && name) {
        XWindowAttributes attrs{};
        // The title alone is not enough. IsViewable also requires every ancestor to be mapped, and
        // a window with the right title that is not shown is passed over while the search goes on
        // below it.
        bool match = std::string(name) == title && XGetWindowAttributes(x, under, &attrs) && attrs.map_state == IsViewable;
        XFree(name);
        if (match) return under;
    }
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    // Zero means the query failed and the output variables were not filled, so they must not be
    // read.
    if (!XQueryTree(x, under, &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(x, children[i], title);
    if (children) XFree(children);
    return found;
}

// What the desktop sees of the application: its window class is the application
// identifier (so a desktop entry of that name matches it) and its icon is the 32 x 32 mark.
TEST_F(ShellE2E, WindowCarriesTheIdentifierAndTheIcon) {
    Display* x = XOpenDisplay(display());
    ASSERT_NE(x, nullptr);
    Window window = find_window(x, DefaultRootWindow(x), "Tarrow FTP");
    ASSERT_NE(window, 0u) << "no window titled Tarrow FTP";

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x, window, &hint));
    // Copied into a string before the hint's memory is released. XGetClassHint allocates the two
    // names separately, and each needs its own XFree.
    std::string res_name = hint.res_name ? hint.res_name : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(res_name, kAppIdentifier);

    Atom icon_atom = XInternAtom(x, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1 << 20 leaves ample room for the 1026 that a 32 x
    // 32 icon takes. A property that does not exist also yields Success, with no data, which is
    // why the pointer is checked separately.
    ASSERT_EQ(XGetWindowProperty(x, window, icon_atom, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                                 &after, &data),
              Success);
    ASSERT_NE(data, nullptr) << "the window has no icon";
    // Format 32 comes back as longs: width, height, then ARGB pixels row by row.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // Two size values and 1024 pixels make 1026. More is accepted, since the property may hold
    // further icons after the first. The check has to come before the indexing below, whose last
    // read, for pixel (31, 31), is at 2 + 31 * 32 + 31 = 1025.
    ASSERT_GE(count, 2u + 32 * 32);
    EXPECT_EQ(longs[0], 32u);
    EXPECT_EQ(longs[1], 32u);
    // Alpha is the top byte of the 32-bit pixel. The mask drops the upper half of a 64-bit long,
    // which can be filled with copies of the sign bit when alpha is 128 or more.
    auto alpha = [&](int px, int py) { return (longs[2 + py * 32 + px] >> 24) & 0xff; };
    EXPECT_EQ(alpha(0, 0), 0u) << "corners are transparent";
    EXPECT_EQ(alpha(31, 31), 0u);
    EXPECT_EQ(alpha(16, 16), 255u);
    XFree(data);
    XCloseDisplay(x);
}

// A second launch on the same data folder brings the running window forward (here: maps
// it again after it was taken off the screen) and ends with status 0, starting no copy;
// a launch on another data folder is a copy of its own.
TEST_F(ShellE2E, ASecondLaunchOnTheSameDataFolderPresentsTheRunningWindowAndEnds) {
    Display* x = XOpenDisplay(display());
    ASSERT_NE(x, nullptr);
    Window window = find_window(x, DefaultRootWindow(x), "Tarrow FTP");
    ASSERT_NE(window, 0u) << "no window titled Tarrow FTP";
    // Asks the server anew at each call, so wait_state sees changes made by the application's own
    // connection.
    auto map_state = [&] {
        XWindowAttributes attrs{};
        XGetWindowAttributes(x, window, &attrs);
        return attrs.map_state;
    };
    auto wait_state = [&](int want) {
        // Up to 400 waits of 25 ms, about 10 s. The state is read once more after the loop, so a
        // change during the last wait still counts.
        for (int i = 0; i < 400 && map_state() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return map_state() == want;
    };
    // Taking the window off the screen first gives the second launch something visible to do: the
    // window can only become viewable again if the running copy maps it.
    XUnmapWindow(x, window);
    XFlush(x);
    ASSERT_TRUE(wait_state(IsUnmapped));

    // The process id keeps the logs of separate runs in the same output folder apart.
    const std::string tag = "second-" + std::to_string(getpid());
    fs::path log = output_ / (tag + ".log"), sanitizer_log = output_ / ("sanitizer-" + tag);
    // The environment is built from the suite's own home folder, which leads this launch to the
    // data folder already in use.
    pid_t second = spawn({TARROW_APP_BINARY}, child_environment(home_, sanitizer_log), log);
    ASSERT_GT(second, 0);
    // Waits for the launch to end before looking at the window, and adds its log to the message if
    // the status is not 0.
    EXPECT_EQ(wait_exit(second, std::chrono::seconds(60)), 0) << read_all(log);
    EXPECT_TRUE(wait_state(IsViewable)) << "the running window was not brought forward";
    XCloseDisplay(x);
    // The first copy goes on serving its page.
    EXPECT_EQ(js("return typeof window.__TARROW_SHELL__.invoke;"), "function");

    // Another data folder: a copy of its own, which runs until it is stopped.
    fs::path elsewhere = output_ / (tag + "-elsewhere");
    // Only the home folder is made here. The data folder appears beside it, under elsewhere /
    // "xdg-data", when the new copy starts.
    fs::create_directories(elsewhere / "home");
    std::vector<std::string> env = child_environment(elsewhere / "home", sanitizer_log);
    pid_t other = spawn({TARROW_APP_BINARY}, env, output_ / (tag + "-elsewhere.log"));
    ASSERT_GT(other, 0);
    bool claimed = false;
    for (int i = 0; i < 400 && !claimed; ++i) {
        // The socket in the data folder is taken as the sign that this copy has started as the
        // owner of that folder. Polled for up to about 10 s.
        claimed = fs::exists(elsewhere / "xdg-data" / kAppIdentifier / "instance.sock");
        if (!claimed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(claimed) << read_all(output_ / (tag + "-elsewhere.log"));
    // With WNOHANG, waitpid returns 0 as long as the child is running. A copy that had already
    // ended would give its process id instead.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the copy on another data folder ended";
    kill(other, SIGTERM);
    // The status is not checked, because the process was told to stop by a signal. It has to be
    // gone before its folder is removed on the next line.
    wait_exit(other, std::chrono::seconds(30));
    fs::remove_all(elsewhere);
    // Sanitizers add a dot and the process id to the log prefix they are given. Both launches got
    // the same prefix, so this covers either of them, and a file without the word ERROR is passed
    // over.
    for (const auto& entry : fs::directory_iterator(output_))
        if (entry.path().filename().string().starts_with(sanitizer_log.filename().string() + ".") &&
            read_all(entry.path()).find("ERROR") != std::string::npos)
            ADD_FAILURE() << "sanitizer report from the second launch (" << entry.path().string() << "):\n"
                          << read_all(entry.path());
}

TEST_F(ShellE2E, PagePaintsOverTheWindowBackground) {
    // The page paints shortly after its first commands are answered.
    bool painted = false;
    // Takes a new picture up to 30 times, 100 ms apart, until one passes. Each attempt overwrites
    // the file, so after a failure it holds the last picture that was judged.
    for (int attempt = 0; attempt < 30 && !painted; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string png = client_->screenshot_png();
        fs::path file = output_ / "main-window.png";
        std::ofstream(file, std::ios::binary) << png;
        GError* error = nullptr;
        // The temporary stream above has closed the file by now, so the whole picture is on disk.
        // On failure the result is null and error says why.
        GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), &error);
        ASSERT_NE(shot, nullptr) << (error ? error->message : "");
        int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot), n = gdk_pixbuf_get_n_channels(shot);
        int stride = gdk_pixbuf_get_rowstride(shot);
        const guchar* px = gdk_pixbuf_read_pixels(shot);
        auto at = [&](int x, int y) {
            // Rows may be padded, so a row starts at y * stride and not at y * w * n. The channel
            // count is read from the picture, so an alpha channel is stepped over and takes no
            // part in the comparison.
            const guchar* p = px + y * stride + x * n;
            return (p[0] << 16) | (p[1] << 8) | p[2];
        };
        // Counts the samples that differ from the background, taking every fourth pixel in both
        // directions. At 1280 x 780 that is 320 * 195 = 62400 samples, of which more than 1000
        // must differ, so a window showing only its background does not pass.
        int other = 0;
        for (int y = 0; y < h; y += 4)
            for (int x = 0; x < w; x += 4) other += at(x, y) != 0x1e242c;
        // Bottom corner: the window's and page's background; elsewhere the page's drawing.
        painted = w == 1280 && h == 780 && at(w - 5, h - 5) == 0x1e242c && other > 1000;
        g_object_unref(shot);
    }
    EXPECT_TRUE(painted) << "see " << (output_ / "main-window.png").string();

    // The whole screen too, header bar included, for a person to look at.
    if (Display* x = XOpenDisplay(display())) {
        // Nothing in this part can fail the test: if the display cannot be opened or the screen
        // cannot be read, the picture is just not written.
        Window root = DefaultRootWindow(x);
        XWindowAttributes attrs{};
        XGetWindowAttributes(x, root, &attrs);
        if (XImage* image = XGetImage(x, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
            GdkPixbuf* screen = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
            guchar* out = gdk_pixbuf_get_pixels(screen);
            int out_stride = gdk_pixbuf_get_rowstride(screen);
            for (int y = 0; y < attrs.height; ++y)
                for (int xx = 0; xx < attrs.width; ++xx) {
                    // Taken apart as 0xRRGGBB, the usual layout of a 24-bit TrueColor screen. The
                    // output has three bytes per pixel because the pixbuf was made without alpha.
                    unsigned long p = XGetPixel(image, xx, y);
                    guchar* o = out + y * out_stride + xx * 3;
                    o[0] = (p >> 16) & 0xff;
                    o[1] = (p >> 8) & 0xff;
                    o[2] = p & 0xff;
                }
            gdk_pixbuf_save(screen, (output_ / "screen.png").c_str(), "png", nullptr, nullptr);
            g_object_unref(screen);
            XDestroyImage(image);
        }
        XCloseDisplay(x);
    }
}

TEST_F(ShellE2E, PolicyBlocksInlineScriptsAndOtherOriginsButAllowsInlineStyles) {
    // An inline script that is allowed runs during appendChild, so its flag can be read on the
    // next line without waiting. The styles are judged by computed values, which change only if
    // the rule was applied: the div gets the id probe-el after the style element is in place, and
    // only then can the 7px height match it.
    json r = js_async(R"JS(
        (async () => {
          const out = {};
          window.__inlineRan = false;
          const s = document.createElement("script");
          s.textContent = "window.__inlineRan = true;";
          document.body.appendChild(s);
          out.inlineScript = window.__inlineRan;
          const d = document.createElement("div");
          d.setAttribute("style", "width: 123px");
          document.body.appendChild(d);
          out.styleAttribute = getComputedStyle(d).width;
          const st = document.createElement("style");
          st.textContent = "#probe-el { height: 7px; }";
          document.head.appendChild(st);
          d.id = "probe-el";
          out.styleElement = getComputedStyle(d).height;
          d.remove(); st.remove();
          try { await fetch("http://127.0.0.1:9/"); out.fetch = "allowed"; } catch (e) { out.fetch = "blocked"; }
          // connect-src names only the bridge, so even our own origin is not fetched.
          try { await fetch("/index.html"); out.sameOrigin = "allowed"; } catch (e) { out.sameOrigin = "blocked"; }
          // A file the table does not hold: the load fails (404) and the page goes on.
          out.missing = await new Promise((resolve) => {
            const img = document.createElement("img");
            img.onload = () => resolve("loaded");
            img.onerror = () => resolve("error");
            img.src = "/assets/missing.png";
          });
          done(out);
        })();
    )JS");
    EXPECT_EQ(r["inlineScript"], false);
    EXPECT_EQ(r["styleAttribute"], "123px");
    EXPECT_EQ(r["styleElement"], "7px");
    EXPECT_EQ(r["fetch"], "blocked");
    EXPECT_EQ(r["sameOrigin"], "blocked");
    EXPECT_EQ(r["missing"], "error");
}

TEST_F(ShellE2E, BridgeRefusesRequestsWithoutTheLaunchKey) {
    // Posts straight to the WebKit message handler, past the invoke function that the other tests
    // use. The rejection may be an Error or a plain value, so the message is taken where there is
    // one and the value itself otherwise.
    json r = js_async(R"JS(
        const post = (m) => window.webkit.messageHandlers.tarrow.postMessage(m).then(
            (v) => "answered: " + v, (e) => "refused: " + (e && e.message !== undefined ? e.message : e));
        Promise.all([
          post(JSON.stringify({ cmd: "local_home", args: {}, callback: 1 })),
          post(JSON.stringify({ cmd: "local_home", args: {}, callback: 1, key: "0".repeat(64) })),
          post("not json at all"),
          post({ cmd: "local_home" }),
        ]).then(done);
    )JS");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], "refused: bridge request refused: missing or wrong key");
    EXPECT_EQ(r[1], "refused: bridge request refused: missing or wrong key");
    EXPECT_EQ(r[2], "refused: invalid bridge message: not JSON");
    // This request was posted as an object, not as JSON text, and the expected answer is the one
    // for a missing key, not the one for invalid JSON.
    EXPECT_EQ(r[3], "refused: bridge request refused: missing or wrong key");
    // The in operator also finds inherited and undefined properties, so this is stricter than
    // checking that the value is empty.
    EXPECT_FALSE(js("return 'key' in window.__TARROW_SHELL__;").get<bool>());
}

TEST_F(ShellE2E, EveryCommandIsAcceptedAndUnknownNamesAreNot) {
    // The position in this list is the position of the answer: 19 commands take answers 0 to 18,
    // and the two unknown names follow at 19 and 20. A name added here moves them by itself, since
    // they are looked up through commands.size().
    const std::vector<std::string> commands = {
        "connect",       "disconnect", "remote_list", "remote_mkdir", "remote_delete",     "remote_rename",
        "local_home",    "local_list", "local_mkdir", "local_delete", "local_rename",      "local_join",
        "load_sites",    "save_sites", "set_site_password", "has_site_password", "enqueue_transfer",
        "cancel_transfer", "abandon_listings"};
    json calls = json::array();
    // Empty arguments: a command may refuse them, but it must be the command answering.
    for (const auto& c : commands) calls.push_back(json::array({c, json::object()}));
    // The same command in capitals and with a hyphen: names must match exactly, without folding of
    // case or punctuation.
    calls.push_back(json::array({"LOCAL_HOME", json::object()}));
    calls.push_back(json::array({"local-home", json::object()}));
    json answers = invoke_all(calls);
    ASSERT_EQ(answers.size(), commands.size() + 2);
    for (size_t i = 0; i < commands.size(); ++i) {
        const json& a = answers[i];
        // Success is fine as well. A refusal counts against the command only when its text says
        // that the name was not known.
        if (!a["ok"].get<bool>()) {
            EXPECT_FALSE(a["error"].get<std::string>().starts_with("unknown command")) << commands[i] << ": " << a.dump();
        }
    }
    EXPECT_EQ(answers[commands.size()]["error"], "unknown command LOCAL_HOME");
    EXPECT_EQ(answers[commands.size() + 1]["error"], "unknown command local-home");
}

// The real shell ran the setup hook once its loop was ready: the earlier release's sites are
// ours, and the earlier folder is left as it was.
TEST_F(ShellE2E, SetupHookCopiedTheEarlierReleasesSites) {
    json answers = invoke_all(json::array({json::array({"load_sites", json::object()})}));
    ASSERT_TRUE(answers[0]["ok"].get<bool>()) << answers.dump();
    // The array must hold exactly one site before element 0 is read, which also shows that no
    // other sites were mixed in.
    ASSERT_EQ(answers[0]["value"].size(), 1u) << answers.dump();
    EXPECT_EQ(answers[0]["value"][0]["id"], "old1");
    EXPECT_EQ(answers[0]["value"][0]["name"], "Old site");
    fs::path data = home_.parent_path() / "xdg-data";
    // Compares raw bytes, not parsed JSON, so it also fails if anything has rewritten the file
    // since the copy, for instance the save_sites call without arguments in
    // EveryCommandIsAcceptedAndUnknownNamesAreNot.
    EXPECT_EQ(read_all(data / kAppIdentifier / "sites.json"), kEarlierSites);
    EXPECT_EQ(read_all(data / "dev.vessa.vessaftp" / "sites.json"), kEarlierSites);
}

TEST_F(ShellE2E, ShellOperationsFollowTheAccessList) {
    // The refused calls come first and the matching queries later in the same batch: is_fullscreen
    // still answers false and title still answers Tarrow FTP, so the refusals left the window as
    // it was.
    json answers = invoke_all(json::array({
        json::array({"window:set_title", {{"title", "elsewhere"}}}),
        json::array({"window:close", json::object()}),
        json::array({"window:set_fullscreen", {{"value", true}}}),
        json::array({"window:set_theme", {{"theme", "dark"}}}),
        json::array({"window:is_fullscreen", json::object()}),
        json::array({"window:set_theme", {{"theme", nullptr}}}),
        json::array({"window:title", json::object()}),
        json::array({"window:start_dragging", json::object()}),
    }));
    EXPECT_EQ(answers[0]["error"], "shell operation window:set_title is not allowed in window main");
    EXPECT_EQ(answers[1]["error"], "shell operation window:close is not allowed in window main");
    EXPECT_EQ(answers[2]["error"], "shell operation window:set_fullscreen is not allowed in window main");
    EXPECT_EQ(answers[3], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answers[4], (json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(answers[5], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answers[6], (json{{"ok", true}, {"value", "Tarrow FTP"}}));
    // Allowed, but without a mouse press there is nothing to drag from.
    EXPECT_EQ(answers[7]["error"], "no mouse press to start dragging from");
}

TEST_F(ShellE2E, EventsReachPageListenersUntilUnlistened) {
    // The id from transformCallback serves twice, as the handler to listen with and as the eventId
    // to unlisten with. The 200 ms pauses give an event time to arrive, because the answer to
    // event:emit is not taken as proof of delivery. Without them an event that wrongly got through
    // could be missed.
    json r = js_async(R"JS(
        (async () => {
          const shell = window.__TARROW_SHELL__;
          const seen = [];
          const id = shell.transformCallback((e) => seen.push(e));
          await shell.invoke("event:listen", { event: "transfer", handler: id });
          const payload = { id: 7, state: "active", transferred: 10, total: 20, current: "a.txt", message: null };
          await shell.invoke("event:emit", { event: "transfer", payload });
          await shell.invoke("event:emit", { event: "other", payload: 1 });
          await new Promise((r) => setTimeout(r, 200));
          await shell.invoke("event:unlisten", { event: "transfer", eventId: id });
          await shell.invoke("event:emit", { event: "transfer", payload: { id: 8 } });
          await new Promise((r) => setTimeout(r, 200));
          done({ seen });
        })();
    )JS");
    // Three events were emitted and one may be seen: the second has another name, and the third
    // was sent after the listener was removed.
    ASSERT_EQ(r["seen"].size(), 1u) << r.dump();
    EXPECT_EQ(r["seen"][0]["event"], "transfer");
    EXPECT_EQ(r["seen"][0]["payload"]["current"], "a.txt");
}

// A transfer's events come from the session's worker thread through the shell to the
// page's listener: queued, active, done, for a real upload to the FTP fixture.
TEST_F(ShellE2E, TransferEventsFromTheWorkerReachThePage) {
    const char* port = std::getenv("TARROW_FTP_PORT");
    const char* user = std::getenv("TARROW_FTP_USER");
    const char* password = std::getenv("TARROW_FTP_PASSWORD");
    if (!port || !user || !password) GTEST_SKIP() << "TARROW_FTP_* not set: the FTP fixture is not running";
    json params = {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"user", user},
                   {"password", password}};
    // The listener is registered before the transfer is queued, or the first state could be
    // missed. The race against 20 s lets the script report the states seen so far when no final
    // one comes. The path is joined with a single slash: "/" gives "/name" and "/pub" gives
    // "/pub/name". The uploaded file is deleted in either case, and its name carries the process
    // id so that runs on one server do not meet.
    json r = js_async(R"JS(
        (async () => {
          const shell = window.__TARROW_SHELL__;
          const [params, local, name] = arguments;
          const states = [];
          let finished;
          const ended = new Promise((resolve) => { finished = resolve; });
          const id = shell.transformCallback((e) => {
            states.push(e.payload.state);
            if (["done", "error", "cancelled"].includes(e.payload.state)) finished(e.payload);
          });
          try {
            await shell.invoke("event:listen", { event: "transfer", handler: id });
            const session = await shell.invoke("connect", { params });
            const remotePath = (session.cwd.endsWith("/") ? session.cwd : session.cwd + "/") + name;
            await shell.invoke("enqueue_transfer", { sessionId: session.sessionId, direction: "upload",
                                                     localPath: local, remotePath, isDir: false });
            const last = await Promise.race([ended, new Promise((r) => setTimeout(() => r("timed out"), 20000))]);
            await shell.invoke("remote_delete", { sessionId: session.sessionId, path: remotePath, isDir: false });
            await shell.invoke("disconnect", { sessionId: session.sessionId });
            await shell.invoke("event:unlisten", { event: "transfer", eventId: id });
            done({ states, last });
          } catch (e) {
            done({ states, failure: String(e) });
          }
        })();
    )JS", json::array({params, (home_ / "notes.txt").string(), "tarrow-e2e-" + std::to_string(getpid()) + ".txt"}));
    // Any rejected call lands in the script's catch block, which reports the states reached so
    // far, and the dump shows them.
    ASSERT_FALSE(r.contains("failure")) << r.dump();
    // A lower bound, since active may be reported more than once. Only the first and last states
    // are fixed.
    ASSERT_GE(r["states"].size(), 3u) << r.dump();
    EXPECT_EQ(r["states"].front(), "queued");
    EXPECT_EQ(r["states"].back(), "done");
    EXPECT_EQ(r["last"]["transferred"], 6) << r.dump();
}

// A listing given up for a newer one, as the remote pane's loader gives it up: its call
// aborted, abandon_listings, then the newer listing, in the order the page sends them.
// The listing of /drip never ends; the newer one answers within seconds all the same,
// and the one given up rejects as abandoned.
TEST_F(ShellE2E, AListingGivenUpForANewerOneStopsAndTheNewerOneAnswers) {
    // Declared before the server so that it is destroyed after it, as the server's handler is
    // built around this flag. It is atomic because it is shared with the server's side while the
    // test runs.
    std::atomic<bool> dripping{false};
    ftp_test::FakeFtpServer server(ftp_test::folder_server(dripping));
    ASSERT_TRUE(server.listening());
    json params = {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"},
                   {"password", "p"}};
    // The first call's outcome is turned into a value at once, so its rejection is handled even
    // though it is awaited last. The 1.5 s pause lets the endless listing get under way. The clock
    // starts at the abort, and abandon_listings is not awaited, so the newer listing is sent right
    // behind it, as the page would do.
    json r = js_async(R"JS(
        (async () => {
          const shell = window.__TARROW_SHELL__;
          const { sessionId } = await shell.invoke("connect", { params: arguments[0] });
          const given = new AbortController();
          const first = shell.invoke("remote_list", { sessionId, path: "/drip" }, given.signal).then(
            () => "answered", (e) => e);
          await new Promise((r) => setTimeout(r, 1500));
          const asked = performance.now();
          given.abort();
          shell.invoke("abandon_listings", { sessionId }).catch(() => {});
          const second = await shell.invoke("remote_list", { sessionId, path: "/b" });
          const took = performance.now() - asked;
          const firstOutcome = await first;
          await shell.invoke("disconnect", { sessionId });
          done({ names: second.entries.map((e) => e.name), took, first: firstOutcome, abandoned: shell.abandoned });
        })().catch((e) => done({ failure: String(e) }));
    )JS", json::array({params}));
    // When a call fails, the script answers with failure instead of names, and the dump then shows
    // the reason.
    ASSERT_TRUE(r.contains("names")) << r.dump();
    EXPECT_TRUE(dripping) << "the first listing was under way when it was given up";
    EXPECT_EQ(r["names"], json::array({"b.txt"}));
    EXPECT_LT(r["took"].get<double>(), 8000) << "the newer listing answered within seconds";
    // The rejection must be the very value that the shell publishes as abandoned, not just some
    // error.
    EXPECT_EQ(r["first"], r["abandoned"]);
}

TEST_F(ShellE2E, HomeAndListingCommandsAnswer) {
    json answers = invoke_all(json::array({json::array({"local_home", json::object()})}));
    ASSERT_TRUE(answers[0]["ok"].get<bool>()) << answers.dump();
    std::string home = answers[0]["value"].get<std::string>();
    EXPECT_EQ(home, home_.string());
    answers = invoke_all(json::array({json::array({"local_list", {{"path", home}}})}));
    ASSERT_TRUE(answers[0]["ok"].get<bool>()) << answers.dump();
    EXPECT_EQ(answers[0]["value"]["path"], home);
    // The desktop libraries may leave a dot folder (a session bus's) in the home folder;
    // the entries the test made are what the listing must hold, in the listing order.
    json names = json::array();
    for (const json& entry : answers[0]["value"]["entries"])
        if (!entry["name"].get<std::string>().starts_with(".")) names.push_back(entry["name"]);
    // The folder comes before the file although notes.txt sorts before projects by name, so this
    // also checks that folders are listed first.
    EXPECT_EQ(names, json::array({"projects", "notes.txt"}));
}

// A listing too large for the bridge's own reply is fetched by the page through a
// one-time token, in frames written while its later entries are still being read; it
// arrives whole and equal to the native text, and the token is served once only.
TEST_F(ShellE2E, ALargeListingArrivesWholeThroughAOneTimeToken) {
    // Beside the home folder and not inside it, so these files do not turn up in the home listing
    // that another test checks.
    fs::path folder = home_.parent_path() / "large-listing";
    fs::create_directories(folder);
    // Names with quotes, backslashes, markup, a right-to-left mark and non-ASCII letters,
    // long enough that the text is well over the hand-over size.
    for (int i = 0; i < 3000; ++i) {
        // The literal is split after \xa9 because a hex escape takes in every hex digit that
        // follows, and the next letter, e, is one. The markup has no closing tags, as a slash
        // cannot be part of a file name. The longest name is 34 + 149 = 183 bytes, within the
        // usual limit of 255.
        std::string name = "entr\xc3\xa9" "e \"q\" \\ <b>" + std::to_string(i) + "<br>&amp; \xe2\x80\x8f" + std::string(100 + i % 50, 'n');
        std::ofstream file(folder / name);
        // Sizes run from 0 to 6 bytes, so the entries differ in more than their names and some
        // files are empty.
        ASSERT_TRUE(file << std::string(i % 7, 'x')) << (folder / name) << ": " << std::strerror(errno);
    }
    // The expected value is made in this process by the native code, from the same folder the page
    // is about to ask for.
    auto listing = local_list_blocking(folder.string());
    ASSERT_TRUE(listing) << listing.error();
    const std::string text = listing_json_text(*listing);
    ASSERT_EQ(listing->entries.size(), 3000u);
    // Makes sure that the listing is big enough to take the hand-over route. A smaller one could
    // come back in the ordinary reply, and the fetch checks below would have nothing to look at.
    ASSERT_GE(text.size(), ReplyHandoffs::kMinSize);
    // window.fetch is replaced only around the one invoke and is put back even if that call fails,
    // because the catch lies before the restoring line. The later status requests therefore use
    // the plain fetch and are not recorded. The first of them asks again for the address the page
    // has already used.
    json r = js_async(R"JS(
        const [path, base] = arguments;
        (async () => {
          // The page's fetch, watched for this call only.
          const plain = window.fetch;
          const fetched = [];
          window.fetch = (url, init) => { fetched.push(String(url)); return plain(url, init); };
          let value;
          try { value = await window.__TARROW_SHELL__.invoke("local_list", { path }); }
          catch (e) { value = { error: String(e) }; }
          window.fetch = plain;
          const status = async (url) => {
            try { const r = await fetch(url); return r.ok ? "served" : "refused " + r.status; }
            catch (e) { return "failed"; }
          };
          done({ value, fetched, again: fetched.length ? await status(fetched[0]) : "",
                 unknown: await status(base + "0".repeat(64)) });
        })();
    )JS", json::array({folder.string(), std::string(kReplyBase)}));
    // Removed before the checks, so a failed one does not leave 3000 files behind.
    fs::remove_all(folder);
    EXPECT_EQ(r["value"], json::parse(text));
    // Exactly one fetch means that the listing came through the token and in a single request. It
    // also guards the use of the first address in the script's second request.
    ASSERT_EQ(r["fetched"].size(), 1u) << r["fetched"].dump();
    EXPECT_EQ(r["again"], "refused 404");
    EXPECT_EQ(r["unknown"], "refused 404");
}

// A real X pointer (XTest) presses the wordmark, a drag region, and moves: the window
// follows. Without a window manager GTK moves the window itself.
TEST_F(ShellE2E, PressOnADragRegionMovesTheWindow) {
    Display* x = XOpenDisplay(display());
    ASSERT_NE(x, nullptr);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(x);
        GTEST_SKIP() << "the X server has no XTest";
    }
    // XSync returns once the server has handled the requests sent so far. The sleep after it is
    // for the application, which receives the resulting events on its own connection.
    auto settle = [&](int ms) {
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    // Where the page sits on the screen: one plain click in an empty part of the page
    // tells the offset between screen and page coordinates.
    json before = client_->window_rect();
    // Listens in the capture phase, so the press is recorded before any handler further down the
    // page can stop it.
    js(
        "window.__presses = []; document.addEventListener('mousedown', "
        "(e) => window.__presses.push([e.clientX, e.clientY]), true);");
    // The point must lie in the page and on nothing that reacts to a click, at any position the
    // window may have.
    int probe_x = before["x"].get<int>() + 600, probe_y = before["y"].get<int>() + 600;
    XTestFakeMotionEvent(x, -1, probe_x, probe_y, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    settle(300);
    json presses = js("return window.__presses;");
    ASSERT_EQ(presses.size(), 1u) << presses.dump();
    json mark = js(R"JS(
        const r = document.querySelector(".wordmark").getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    )JS");
    // Probe minus recorded press is the screen position of the page's corner, and the wordmark's
    // centre is added to that. If a probe at y = 600 was recorded as 553 in the page, the page
    // starts at 47, and a mark at 20 is pressed at 67.
    int px = probe_x - presses[0][0].get<int>() + mark[0].get<int>();
    int py = probe_y - presses[0][1].get<int>() + mark[1].get<int>();

    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // not a double click
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    settle(100);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    // The pause before the first movement gives the page and the shell time to turn the press into
    // a window drag.
    settle(400);
    // Moves in five small steps, as a hand would, to 5 * 12 = 60 across and 5 * 8 = 40 down, the
    // distances checked at the end.
    for (int step = 1; step <= 5; ++step) {
        XTestFakeMotionEvent(x, -1, px + step * 12, py + step * 8, CurrentTime);
        settle(40);
    }
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    settle(300);
    XCloseDisplay(x);

    json after = client_->window_rect();
    EXPECT_EQ(after["x"].get<int>() - before["x"].get<int>(), 60) << before.dump() << " -> " << after.dump();
    EXPECT_EQ(after["y"].get<int>() - before["y"].get<int>(), 40) << before.dump() << " -> " << after.dump();
}

// Without a window manager nothing maximises the window, but GTK's request to maximise
// it reaches the X server as a _NET_WM_STATE message to the root window.
TEST_F(ShellE2E, DoublePressOnADragRegionTogglesMaximise) {
    Display* x = XOpenDisplay(display());
    ASSERT_NE(x, nullptr);
    Window root = DefaultRootWindow(x);
    // Client messages for a window manager are sent to the root window and reach the clients that
    // selected substructure events there. The selection has to be in force before the double
    // press, which the XSync below makes certain.
    XSelectInput(x, root, SubstructureNotifyMask);
    XSync(x, False);
    Atom wm_state = XInternAtom(x, "_NET_WM_STATE", False);
    Atom max_vert = XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_VERT", False);

    std::string wordmark = client_->find_css(".wordmark");
    // The key is the fixed web element identifier of the WebDriver standard. With an element as
    // origin, x = 0 and y = 0 mean its centre.
    json origin = {{"element-6066-11e4-a52e-4f735466cecf", wordmark}};
    json steps = json::array({{{"type", "pointerMove"}, {"origin", origin}, {"x", 0}, {"y", 0}}});
    // Both presses are in one action sequence without a pause between them, so they follow each
    // other quickly enough to count as a double press.
    for (int i = 0; i < 2; ++i) {
        steps.push_back({{"type", "pointerDown"}, {"button", 0}});
        steps.push_back({{"type", "pointerUp"}, {"button", 0}});
    }
    client_->actions(json::array(
        {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}}}));

    bool asked = false;
    for (int i = 0; i < 40 && !asked; ++i) {
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports events.
        // Other events on the root window are read and dropped.
        while (XPending(x) && !asked) {
            XEvent event;
            XNextEvent(x, &event);
            // In a _NET_WM_STATE message, l[0] is the action and l[1] the first property to
            // change. Only the request that names vertical maximising there counts.
            asked = event.type == ClientMessage && event.xclient.message_type == wm_state &&
                    static_cast<Atom>(event.xclient.data.l[1]) == max_vert;
        }
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(x);
    EXPECT_TRUE(asked) << "no request to maximise the window reached the X server";
}

TEST_F(ShellE2E, WindowThemeReachesThePagesColourScheme) {
    // The 150 ms waits are there because the media query may change a little after the command has
    // answered. If the unknown theme were accepted, bad would stay undefined and the last check
    // would fail.
    json r = js_async(R"JS(
        (async () => {
          const shell = window.__TARROW_SHELL__;
          const dark = () => matchMedia("(prefers-color-scheme: dark)").matches;
          const wait = () => new Promise((r) => setTimeout(r, 150));
          await shell.invoke("window:set_theme", { theme: "light" }); await wait();
          const light = dark();
          await shell.invoke("window:set_theme", { theme: "dark" }); await wait();
          const darkNow = dark();
          const reported = await shell.invoke("window:theme", {});
          let bad;
          try { await shell.invoke("window:set_theme", { theme: "purple" }); } catch (e) { bad = e; }
          done({ light, darkNow, reported, bad });
        })();
    )JS");
    EXPECT_EQ(r["light"], false);
    EXPECT_EQ(r["darkNow"], true);
    EXPECT_EQ(r["reported"], "dark");
    EXPECT_EQ(r["bad"], "invalid theme: use \"dark\", \"light\" or null");
}

TEST(ShellExit, ClosingTheWindowEndsTheProcessWithinTheGracePeriodWhileACommandWaits) {
    if (!display()) GTEST_SKIP() << "TARROW_DISPLAY is not set (the display fixture starts Xvfb)";
    // Answers the login and PWD and reads everything else without a reply. The connection stays
    // open, so a listing on it waits with neither an answer nor an error, and that is the waiting
    // command the test needs.
    ftp_test::FakeFtpServer server([](ftp_test::FakeSession& s) {
        s.login();
        for (auto c = s.command(); c; c = s.command())
            if (c->starts_with("PWD")) s.send("257 \"/\" is the current directory\r\n");
    });
    ASSERT_TRUE(server.listening());
    fs::path output(TARROW_E2E_OUTPUT);
    fs::create_directories(output);
    std::string tag = "exit-" + std::to_string(getpid());
    fs::path sanitizer_log = output / ("sanitizer-" + tag);
    fs::path home = fs::temp_directory_path() / ("tarrow-e2e-" + tag) / "home";
    fs::create_directories(home);
    int port = free_port();
    pid_t driver = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                         child_environment(home, sanitizer_log), output / ("driver-" + tag + ".log"));
    ASSERT_GT(driver, 0) << "cannot start WebKitWebDriver";
    // A destructor, so that the driver is also stopped when an ASSERT leaves the test early. The
    // driver has to be gone before the folders it and the application use are removed. Being
    // declared after the server, this runs while the server still exists.
    struct Cleanup {
        pid_t driver;
        fs::path top;
        ~Cleanup() {
            kill(driver, SIGTERM);
            wait_exit(driver, std::chrono::seconds(10));
            fs::remove_all(top);
        }
    } cleanup{driver, home.parent_path()};
    WebDriverClient client(port);
    // Up to 100 tries, 100 ms apart. The session can only be started once the driver answers.
    for (int i = 0; i < 100 && !client.ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.ready()) << "WebKitWebDriver did not come up";
    client.start_session(TARROW_APP_BINARY);
    // The session may be there before the page's own object is, so the test waits for it here and
    // does not run its next script too early.
    for (int i = 0; i < 200 && client.execute("return !!window.__TARROW_SHELL__;") != true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    json params = {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"},
                   {"password", "p"}};
    // The listing is started but not awaited: done is called as soon as the connection stands,
    // since waiting for the listing would hold the script for good.
    json r = client.execute_async(std::string(kAsyncPrologue) + R"JS(
        const shell = window.__TARROW_SHELL__;
        shell.invoke("connect", { params: arguments[0] }).then((session) => {
          shell.invoke("remote_list", { sessionId: session.sessionId, path: "/" });  // never answered
          done({ session: session.sessionId });
        }, (e) => done({ failure: String(e) }));
    )JS", json::array({params}));
    ASSERT_TRUE(r.contains("session")) << r.dump();
    // The listing is under way: its first command after the login has reached the server.
    auto sent_after_pwd = [&] {
        // Works on the commands the server has recorded so far. Anything after the first PWD
        // belongs to the listing, and a PWD that is missing or still last gives false.
        auto seen = server.commands();
        auto pwd = std::find(seen.begin(), seen.end(), "PWD");
        return pwd != seen.end() && pwd + 1 != seen.end();
    };
    for (int i = 0; i < 500 && !sent_after_pwd(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sent_after_pwd());

    // Closed as a window manager closes it.
    Display* x = XOpenDisplay(display());
    ASSERT_NE(x, nullptr);
    Window window = find_window(x, DefaultRootWindow(x), "Tarrow FTP");
    ASSERT_NE(window, 0u) << "no window titled Tarrow FTP";
    // The WM_DELETE_WINDOW message of the X conventions, sent to the window itself. It asks the
    // application to close, whereas destroying the window from here would bypass its closing code.
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &request);
    XFlush(x);
    // Taken right after the flush has sent the request, so the measured time covers the whole
    // shutdown.
    auto start = std::chrono::steady_clock::now();
    // The application was started by the driver and is not a child of this test, so its end is
    // found by looking for the driver's child instead of with waitpid.
    while (child_alive(driver) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto took = std::chrono::steady_clock::now() - start;
    XCloseDisplay(x);

    EXPECT_FALSE(child_alive(driver)) << "the application still runs 20 s after its window closed";
    // A little over the grace period for a slow (sanitized) process's exit. The waiting
    // command is waited for until its last seconds, which cut it (2 s before the end).
    EXPECT_LT(took, std::chrono::seconds(5 + 3));
    // The earliest expected end is 5 s minus the 2 s in which commands are cut, and 0.5 s is
    // allowed for timing, which gives 2500 ms. A quicker exit would mean that the waiting command
    // got no grace at all.
    EXPECT_GE(took, std::chrono::milliseconds(5000 - 2000 - 500));
    // Stricter than the check after the second launch: any report file with this prefix fails the
    // test, whatever is in it.
    for (const auto& entry : fs::directory_iterator(output))
        if (entry.path().filename().string().starts_with(sanitizer_log.filename().string() + "."))
            ADD_FAILURE() << "sanitizer report from the application (" << entry.path().string() << "):\n"
                          << read_all(entry.path());
}

TEST(ShellStart, MissingDisplayIsAClearFailure) {
    fs::path out = fs::temp_directory_path() / ("tarrow-nodisplay-" + std::to_string(getpid()) + ".log");
    // This is the whole environment of the process, so no display variable is passed on from the
    // test's own. Leak detection is off so that a leak report cannot change the exit status
    // checked below.
    std::vector<std::string> env = {"HOME=/tmp", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    pid_t pid = spawn({TARROW_APP_BINARY}, env, out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid, std::chrono::seconds(30)), 101);
    // Read before the file is removed, and removed before the last check, so a failure there
    // leaves nothing behind but still shows the text.
    std::string text = read_all(out);
    fs::remove(out);
    EXPECT_NE(text.find("error while running Tarrow FTP: cannot open display"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarrow::e2e
