// The transfer queue and the site manager in the built application under Xvfb, driven
// through WebKitWebDriver against the FTP server and the Secret Service of the fixtures:
// a site saved with its password survives a restart and connects without it, transfers
// move and can be cancelled, the overwrite question, deleting a site, bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_session.hpp"
#include "e2e/display_capture.hpp"
#include "e2e/page_helpers.hpp"
#include "e2e/webdriver_client.hpp"
#include "lib/app_identity.hpp"
#include "private_keyring.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tarrow::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void write_random(const fs::path& p, size_t bytes, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(bytes, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    std::ofstream(p, std::ios::binary) << data;
}

// Small helpers every page script gets: queries, text matches, typing into a field the
// way an input event reports it.
const char* kPageHelpers = R"JS(
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];
  const byText = (sel, text, root = document) => $$(sel, root).find((e) => e.textContent.trim() === text);
  const labelled = (text, root = document) => {
    const label = $$("label", root).find((l) => l.firstChild && l.firstChild.textContent.trim() === text);
    return label ? label.querySelector("input, select") : undefined;
  };
  const type = (el, value) => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const logText = () => $$(".log-line").map((l) => l.textContent).join("\n");
)JS";

// A file name that would be markup if it reached the page as HTML (no "/" in a name).
const std::string kHtmlName = "<img src=x onerror=alert(1)><b>bold.txt";

class QueueSitesE2E : public ::testing::Test, public PageHelpers {
protected:
    static void SetUpTestSuite() {
        if (env_or_empty("TARROW_DISPLAY").empty() || env_or_empty("TARROW_FTP_PORT").empty() ||
            env_or_empty("TARROW_KEYRING_DBUS_ADDRESS").empty())
            return;
        output_ = fs::path(TARROW_E2E_OUTPUT);
        fs::create_directories(output_);
        sanitizer_log_ = output_ / ("sanitizer-queue-" + std::to_string(getpid()));
        base_ = fs::temp_directory_path() / ("tarrow-e2e-queue-" + std::to_string(getpid()));
        home_ = base_ / "home";
        fs::create_directories(home_ / "upload-me" / "inner");
        write_random(home_ / "upload-me" / "one.bin", 3 << 20, 1);
        write_random(home_ / "upload-me" / "two.bin", 5 << 20, 2);
        write_random(home_ / "upload-me" / "inner" / "three.bin", 700 << 10, 3);
        std::ofstream(home_ / kHtmlName) << "bold\n";
        // The server's folder for this run, inside the fixture's root; a sparse large file
        // to download, big enough to be watched and cancelled.
        fs::path ftp_root = env_or_empty("TARROW_FTP_ROOT");
        remote_local_ = ftp_root / ("e2e-queue-" + std::to_string(getpid()));
        fs::create_directories(remote_local_);
        fs::permissions(remote_local_, fs::perms::all);
        {
            std::ofstream big(remote_local_ / "big.bin", std::ios::binary);
            big.seekp((3LL << 30) - 1);
            big.put('\1');
        }
        fs::permissions(remote_local_ / "big.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                       fs::perms::others_read);
        remote_dir_ = "/" + ftp_root.filename().string() + "/" + remote_local_.filename().string();
        // A keyring of the suite's own: each save removes every item of ours its list does
        // not hold, and a test here stops the daemon.
        std::string why;
        keyring_ = PrivateKeyring::start(&why);
        ASSERT_TRUE(keyring_) << why;
        launch(keyring_->address());
    }

    static void TearDownTestSuite() {
        quit();
        keyring_.reset();
        if (!base_.empty()) fs::remove_all(base_);
        if (!remote_local_.empty()) fs::remove_all(remote_local_);
    }

    void SetUp() override {
        if (!client_) GTEST_SKIP() << "the display, FTP and keyring fixtures are not running";
        ASSERT_FALSE(client_->session().empty());
    }

    // Starts WebKitWebDriver and the application with the Secret Service on `bus`.
    static void launch(const std::string& bus) {
        std::vector<std::string> list;
        for (auto& kv : child_environment(home_, sanitizer_log_))
            if (!kv.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !kv.starts_with("NO_AT_BRIDGE=")) list.push_back(kv);
        list.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        // With a session bus present GTK would start its accessibility bridge, whose
        // one-time strings outlive the process and would read as the application's leak.
        list.push_back("NO_AT_BRIDGE=1");
        int port = free_port();
        driver_pid_ = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, list, output_ / "queue-driver.log");
        ASSERT_GT(driver_pid_, 0) << "cannot start WebKitWebDriver";
        drive(new WebDriverClient(port), kPageHelpers);
        for (int i = 0; i < 100 && !client_->ready(); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(client_->ready()) << "WebKitWebDriver did not come up";
        client_->start_session(TARROW_APP_BINARY);
        // Started once the saved sites have been asked for and the queue is drawn.
        ASSERT_TRUE(wait_for("return !!$('.queue') && !!$('.connect-bar') && $$('.pane').length === 2;", {}, 20000));
        std::this_thread::sleep_for(300ms);
    }

    static void quit() {
        if (client_) {
            client_->end_session();
            delete client_;
            client_ = nullptr;
        }
        if (driver_pid_ > 0) {
            kill(driver_pid_, SIGTERM);
            wait_exit(driver_pid_, std::chrono::seconds(10));
            driver_pid_ = -1;
        }
        // Sanitizer reports of the application, written when it exits.
        std::this_thread::sleep_for(200ms);
        if (!output_.empty() && fs::exists(output_))
            for (const auto& entry : fs::directory_iterator(output_))
                if (entry.path().filename().string().starts_with(sanitizer_log_.filename().string() + "."))
                    ADD_FAILURE() << "sanitizer report from the application (" << entry.path().string() << "):\n"
                                  << read_all(entry.path());
    }

    static void relaunch(const std::string& bus) {
        quit();
        launch(bus);
    }

    static std::string log_text() { return js("return logText();").get<std::string>(); }

    static json invoke(const std::string& cmd, const json& args) {
        return js_async(R"JS(
            window.__TARROW_SHELL__.invoke(arguments[0], arguments[1]).then(
              (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
        )JS", json::array({cmd, args}));
    }

    static fs::path sites_file() { return base_ / "xdg-data" / kAppIdentifier / "sites.json"; }

    static void open_manager() {
        if (js("return !!$('.site-manager');").get<bool>()) return;
        click_found("byText('.connect-bar button', 'Sites')");
        ASSERT_TRUE(wait_for("return !!$('.site-manager');"));
    }

    static void close_manager() {
        if (!js("return !!$('.site-manager');").get<bool>()) return;
        click_found("byText('.site-manager .modal-actions button', 'Close')");
        if (js("return !!$('form.modal');").get<bool>())
            click_found("byText('.modal-backdrop .modal-actions button', 'Discard')");
        ASSERT_TRUE(wait_for("return !$('.site-manager');"));
    }

    // Answers the dialog slot's question with the button labelled `button`.
    static void answer(const std::string& button) {
        ASSERT_TRUE(wait_for("return !!$('form.modal');")) << "no question shown";
        click_found("byText('form.modal .modal-actions button', " + json(button).dump() + ")");
        ASSERT_TRUE(wait_for("return !$('form.modal');"));
    }

    // Fields in the order given: a protocol chosen first changes which fields exist.
    static void fill_form(const std::vector<std::pair<std::string, std::string>>& fields) {
        json list = json::array();
        for (const auto& [label, value] : fields) list.push_back(json::array({label, value}));
        js(R"JS(
            const form = $('.sm-form');
            for (const [label, value] of arguments[0]) {
              const el = labelled(label, form);
              if (!el) throw new Error('no field ' + label);
              if (el.tagName === 'SELECT') { el.value = value; el.dispatchEvent(new Event('change', { bubbles: true })); }
              else type(el, value);
            }
        )JS", json::array({list}));
    }

    static void set_box(const std::string& text_start, bool on) {
        js(R"JS(
            const label = $$('.sm-form label.check').find((l) => l.textContent.trim().startsWith(arguments[0]));
            const box = label.querySelector('input');
            if (box.checked !== arguments[1]) box.click();
        )JS", json::array({text_start, on}));
    }

    static std::string ftp_port() { return env_or_empty("TARROW_FTP_PORT"); }

    static void ensure_disconnected() {
        if (!js("return !!$('.connect-bar .docked');").get<bool>()) return;
        click_found("$('.connect-bar button.primary')");
        ASSERT_TRUE(wait_for("return !$('.connect-bar .docked');"));
    }

    static void wait_connected() {
        ASSERT_TRUE(wait_for("return !!$('.connect-bar .docked') && $('.connect-bar button.primary').textContent === 'Disconnect';", {}, 20000))
            << log_text();
    }

    // The row of a pane (0 local, 1 remote) whose name is `name`.
    static std::string pane_row(int pane, const std::string& name) {
        return "$$('.row:not(.up):not(.head)', $$('.pane')[" + std::to_string(pane) +
               "]).find((r) => r.querySelector('.name').textContent.trim() === " + json(name).dump() + ")";
    }

    static void pick_and_transfer(int pane, const std::string& name) {
        std::string pane_sel = "$$('.pane')[" + std::to_string(pane) + "]";
        ASSERT_TRUE(wait_for("return !!(" + pane_row(pane, name) + ");", {}, 10000)) << name << "\n" << log_text();
        click_found(pane_row(pane, name));
        click_found(pane_sel + ".querySelector('.toolbar button.primary')");
    }

    // A real X pointer press in the middle of the window: the web view takes the
    // keyboard then, as it does when a user clicks into it (nobody manages the windows
    // here, and WebDriver's own clicks and keys do not move it).
    static bool press_window_middle() {
        Display* x = XOpenDisplay(display());
        if (!x) return false;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        bool pressed = XTestQueryExtension(x, &event_base, &error_base, &major, &minor);
        if (pressed) {
            json rect = client_->window_rect();
            XTestFakeMotionEvent(x, -1, rect["x"].get<int>() + rect["width"].get<int>() / 2,
                                 rect["y"].get<int>() + rect["height"].get<int>() / 2, CurrentTime);
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XSync(x, False);
        }
        XCloseDisplay(x);
        return pressed;
    }

    // The lightest pixel (the mean of its three channels) of a box of a PNG picture; -1
    // when the picture cannot be read.
    static int lightest_in(const fs::path& png, int left, int top, int width, int height) {
        GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
        if (!picture) return -1;
        const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
        const guchar* pixels = gdk_pixbuf_get_pixels(picture);
        int lightest = 0;
        for (int y = std::max(top, 0); y < std::min(top + height, gdk_pixbuf_get_height(picture)); ++y)
            for (int x = std::max(left, 0); x < std::min(left + width, gdk_pixbuf_get_width(picture)); ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                lightest = std::max(lightest, (p[0] + p[1] + p[2]) / 3);
            }
        g_object_unref(picture);
        return lightest;
    }

    static int row_count() { return js("return $$('.queue .transfer').length;").get<int>(); }

    static inline std::unique_ptr<PrivateKeyring> keyring_;
    static inline pid_t driver_pid_ = -1;
    static inline fs::path output_, base_, home_, sanitizer_log_, remote_local_;
    static inline std::string remote_dir_;
    static inline std::string site_id_;
};

const std::string kSiteName = "Fixture <i>FTP</i>";

TEST_F(QueueSitesE2E, ASiteSavedWithItsPasswordConnectsAfterARestartWithoutTypingIt) {
    std::string password = env_or_empty("TARROW_FTP_PASSWORD");
    std::string before = read_all(sites_file());
    open_manager();
    // Opening with no saved sites: the unsaved row, New and Delete off, Connect off until a host.
    EXPECT_EQ(js("return $$('.sm-site').map((r) => r.textContent);"), json::array({"New siteNot saved yet"}));
    EXPECT_TRUE(js("return byText('.sm-list-actions button', 'New').disabled && byText('.sm-list-actions button', 'Delete').disabled"
                   " && byText('.sm-form button', 'Connect').disabled;")
                    .get<bool>());
    fill_form({{"Name", kSiteName},
               {"Host", "127.0.0.1"},
               {"Port", ftp_port()},
               {"User", env_or_empty("TARROW_FTP_USER")},
               {"Password", password},
               {"Server folder", remote_dir_}});
    set_box("Save password", true);
    EXPECT_EQ(js("return $('.sm-status').textContent;"), "Unsaved changes");
    click_found("byText('.sm-form button', 'Save')");
    ASSERT_TRUE(wait_for("return logText().includes('Saved site “" + kSiteName + "” (password in keychain)');")) << log_text();
    EXPECT_EQ(js("return $('.sm-status').textContent;"), "Saved");
    EXPECT_EQ(js("return labelled('Password', $('.sm-form')).value;"), "") << "the form forgets the password once saved";
    EXPECT_EQ(js("return labelled('Password', $('.sm-form')).placeholder;"), "Saved in keychain. Type to replace");
    // The name is text: no element made from it.
    EXPECT_EQ(js("return [$('.sm-site.selected .sm-site-name').textContent, $$('.sm-site i').length];"),
              json::array({kSiteName, 0}));

    json sites = json::parse(read_all(sites_file()));
    ASSERT_EQ(sites.size(), 1u) << sites.dump() << " (before: " << before << ")";
    site_id_ = sites[0]["id"].get<std::string>();
    EXPECT_EQ(sites[0]["savePassword"], true);
    EXPECT_EQ(sites[0]["remoteDir"], remote_dir_);
    EXPECT_EQ(read_all(sites_file()).find(password), std::string::npos) << "the password is not in sites.json";
    EXPECT_EQ(invoke("has_site_password", {{"id", site_id_}})["value"], true);
    close_manager();

    relaunch(keyring_->address());
    open_manager();
    EXPECT_EQ(js("return $('.sm-site.selected .sm-site-name').textContent;"), kSiteName);
    EXPECT_EQ(js("return labelled('Password', $('.sm-form')).value;"), "");
    click_found("byText('.sm-form button', 'Connect')");
    ASSERT_TRUE(wait_for("return !$('.site-manager');"));
    wait_connected();
    ASSERT_TRUE(wait_for("return logText().includes('Landed at " + kSiteName + " (127.0.0.1)');", {}, 20000)) << log_text();
    // The site's server folder is open in the remote pane.
    ASSERT_TRUE(wait_for("return !!(" + pane_row(1, "big.bin") + ");", {}, 20000)) << log_text();
    // Nowhere on the page's side: web storage and the log hold no password.
    json stored = js("return JSON.stringify(Object.assign({}, localStorage)) + JSON.stringify(Object.assign({}, sessionStorage));");
    EXPECT_EQ(stored.get<std::string>().find(password), std::string::npos);
    EXPECT_EQ(log_text().find(password), std::string::npos);
}

TEST_F(QueueSitesE2E, TransfersShowProgressAndSpeedAndOneIsCancelledWhileTheOtherArrivesWhole) {
    ASSERT_TRUE(js("return !!$('.connect-bar .docked');").get<bool>()) << "needs the connection of the test before";
    int rows = row_count();
    pick_and_transfer(1, "big.bin");
    pick_and_transfer(0, "upload-me");
    ASSERT_TRUE(wait_for("return $$('.queue .transfer').length === " + std::to_string(rows + 2) + ";")) << log_text();
    // Newest first: the folder upload on top, waiting behind the download.
    json names = js("return $$('.queue .transfer .tname').slice(0, 2).map((n) => n.firstChild.textContent);");
    EXPECT_EQ(names, json::array({"upload-me", "big.bin"}));
    EXPECT_TRUE(wait_for("return $$('.queue .transfer')[1].querySelector('.flight').classList.contains('rtl');"));

    // Watch the download: its percentage moves and a speed appears.
    std::vector<std::string> badges;
    bool speed = false;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        json r = js("const row = $$('.queue .transfer')[1]; return [row.querySelector('.tbadge').textContent, row.querySelector('.tstat').textContent,"
                    " row.querySelector('.flight').getAttribute('aria-valuenow'), $$('.queue .transfer')[0].querySelector('.tbadge').textContent];");
        std::string badge = r[0];
        if (badge.ends_with("%") && (badges.empty() || badges.back() != badge)) badges.push_back(badge);
        if (r[1].get<std::string>().ends_with("/s")) speed = true;
        if (r[3] != "Waiting") ADD_FAILURE() << "the upload ran before the download ended: " << r.dump();
        if (badges.size() >= 3 && speed) break;
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_GE(badges.size(), 3u) << "percentages seen: " << json(badges).dump();
    EXPECT_TRUE(speed) << "no speed shown";
    EXPECT_TRUE(js("return $('.queue .queue-sub').textContent === 'Flying 2 items' && $('.queue .badge').textContent === '2';").get<bool>());

    click_found("byText('button.link', 'Cancel', $$('.queue .transfer')[1])");
    ASSERT_TRUE(wait_for("return $$('.queue .transfer')[1].querySelector('.tbadge').textContent === 'Cancelled';", {}, 20000)) << log_text();
    EXPECT_EQ(js("return $$('.queue .transfer')[1].querySelector('.tstat').textContent;"), "Stopped before it finished");
    ASSERT_TRUE(wait_for("return $$('.queue .transfer')[0].querySelector('.tbadge').textContent === 'Delivered';", {}, 60000)) << log_text();
    EXPECT_EQ(js("return $$('.queue .transfer')[0].querySelector('.flight').getAttribute('aria-valuenow');"), "100");
    EXPECT_EQ(js("return $('.queue .queue-sub') ? $('.queue .queue-sub').textContent : '';"), "");
    for (const char* file : {"one.bin", "two.bin", "inner/three.bin"})
        EXPECT_EQ(read_all(remote_local_ / "upload-me" / file), read_all(home_ / "upload-me" / file)) << file;
    // The remote pane was listed again once the upload arrived.
    EXPECT_TRUE(wait_for("return !!(" + pane_row(1, "upload-me") + ");"));
}

TEST_F(QueueSitesE2E, TheOverwriteQuestionAnsweredNoQueuesNothing) {
    ASSERT_TRUE(js("return !!$('.connect-bar .docked');").get<bool>()) << "needs the connection of the tests before";
    ASSERT_TRUE(wait_for("return !!(" + pane_row(1, "upload-me") + ");"));
    int rows = row_count();
    pick_and_transfer(0, "upload-me");
    ASSERT_TRUE(wait_for("return !!$('form.modal');"));
    EXPECT_EQ(js("return [$('form.modal h2').textContent, $('form.modal p').textContent];"),
              json::array({"Overwrite existing items?",
                           "1 item(s) already exist in the destination and will be overwritten: "
                           "\xE2\x81\xA8" "upload-me" "\xE2\x81\xA9"}));
    answer("Cancel");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(row_count(), rows);
    EXPECT_EQ(log_text().find("Queue upload-me"), std::string::npos);
}

// Pictures of the queue and the manager for a person to look at, in a light and a dark theme.
TEST_F(QueueSitesE2E, ScreenshotsInALightAndADarkTheme) {
    // A transfer in flight beside the finished ones, sent through the native event.
    invoke("event:emit", {{"event", "transfer"},
                          {"payload", {{"id", 555000111}, {"state", "active"}, {"transferred", 3 << 20}, {"total", 8 << 20},
                                       {"current", "/data/photos.tar"}, {"message", nullptr}}}});
    ASSERT_TRUE(wait_for("return $('.queue .transfer .tbadge').textContent === '38%';"));
    for (const char* theme : {"Light", "Rooftop"}) {
        click_found("$('.theme-button')");
        ASSERT_TRUE(wait_for("return !!$('.theme-menu');"));
        click_found("$$('.theme-option').find((o) => o.querySelector('.theme-label').textContent === " + json(theme).dump() + ")");
        std::this_thread::sleep_for(400ms);
        std::string name = theme == std::string("Light") ? "light" : "dark";
        std::ofstream(output_ / ("queue-" + name + ".png"), std::ios::binary) << client_->screenshot_png();
        open_manager();
        std::this_thread::sleep_for(300ms);
        std::ofstream(output_ / ("sites-" + name + ".png"), std::ios::binary) << client_->screenshot_png();
        close_manager();
    }
    invoke("event:emit", {{"event", "transfer"},
                          {"payload", {{"id", 555000111}, {"state", "cancelled"}, {"transferred", 0}, {"total", nullptr},
                                       {"current", nullptr}, {"message", nullptr}}}});
}

TEST_F(QueueSitesE2E, RowsShowNamesAsTextAndEventsOfUnknownTransfersAsTransfer) {
    ASSERT_TRUE(js("return !!$('.connect-bar .docked');").get<bool>()) << "needs the connection of the tests before";
    int rows = row_count();
    pick_and_transfer(0, kHtmlName);
    ASSERT_TRUE(wait_for("return $$('.queue .transfer').length === " + std::to_string(rows + 1) +
                         " && $('.queue .transfer .tbadge').textContent === 'Delivered';", {}, 20000))
        << log_text();
    EXPECT_EQ(js("const row = $('.queue .transfer'); return [row.querySelector('.tname').firstChild.textContent, row.querySelectorAll('.tname img, .tname b').length,"
                 " row.querySelector('.tdest').textContent];"),
              json::array({kHtmlName, 0, " → " + remote_dir_}));
    EXPECT_EQ(read_all(remote_local_ / kHtmlName), "bold\n");

    // An event for an id the page never queued, sent through the native event.
    json sent = invoke("event:emit", {{"event", "transfer"},
                                      {"payload", {{"id", 987654321}, {"state", "active"}, {"transferred", 512}, {"total", 2048},
                                                   {"current", nullptr}, {"message", nullptr}}}});
    ASSERT_TRUE(sent["ok"].get<bool>()) << sent.dump();
    ASSERT_TRUE(wait_for("return $$('.queue .transfer').length === " + std::to_string(rows + 2) + ";"));
    EXPECT_EQ(js("const row = $('.queue .transfer'); return [row.querySelector('.tname').textContent, !!row.querySelector('.tdest'),"
                 " row.querySelector('.tbadge').textContent, row.querySelector('.flight').className, row.querySelector('.flight').getAttribute('aria-label')];"),
              json::array({"Transfer", false, "25%", "flight ltr active", "Uploading to the server, 25%"}));
    invoke("event:emit", {{"event", "transfer"},
                          {"payload", {{"id", 987654321}, {"state", "error"}, {"transferred", 0}, {"total", nullptr},
                                       {"current", nullptr}, {"message", "<img src=x onerror=alert(1)> failed"}}}});
    ASSERT_TRUE(wait_for("return $('.queue .transfer .tbadge').textContent === 'Failed';"));
    EXPECT_EQ(js("const row = $('.queue .transfer'); return [row.querySelector('.tstat').textContent, row.querySelectorAll('img').length, row.className];"),
              json::array({"<img src=x onerror=alert(1)> failed", 0, "transfer error"}));
    // An error of a transfer the page never queued is not logged.
    EXPECT_EQ(log_text().find("Couldn't deliver"), std::string::npos);

    // "Clear finished" keeps nothing now that every row has ended.
    click_found("byText('.queue-head button', 'Clear finished')");
    EXPECT_TRUE(wait_for("return $$('.queue .transfer').length === 0 && $('.queue .pane-empty').textContent === 'No transfers yet'"
                         " && byText('.queue-head button', 'Clear finished').disabled;"));
}

TEST_F(QueueSitesE2E, BadInputInTheSiteFormIsRefusedAndKeepsTheUsersEdits) {
    ensure_disconnected();
    open_manager();
    click_found("byText('.sm-list-actions button', 'New')");
    if (js("return !!$('form.modal');").get<bool>()) answer("Discard");
    std::string before = read_all(sites_file());

    // Validation stops these before anything is stored.
    click_found("byText('.sm-form button', 'Save')");
    EXPECT_TRUE(wait_for("return $('.sm-error') && $('.sm-error').textContent === 'Enter a host name.';"));
    fill_form({{"Protocol", "sftp"}, {"Host", "127.0.0.1"}});
    EXPECT_EQ(js("return labelled('Port', $('.sm-form')).value;"), "22");
    click_found("byText('.sm-form button', 'Save')");
    EXPECT_TRUE(wait_for("return $('.sm-error').textContent === 'SFTP needs a username.';"));
    EXPECT_EQ(read_all(sites_file()), before);

    // A port above the range reaches the native side, which refuses the whole list.
    fill_form({{"Protocol", "ftp"}, {"Host", "bad-port.example.org"}, {"Port", "70000"}, {"Name", "Bad port"}});
    click_found("byText('.sm-form button', 'Save')");
    ASSERT_TRUE(wait_for("return logText().includes('Saving sites: ');")) << log_text();
    EXPECT_FALSE(js("return !!$('.sm-error');").get<bool>());
    EXPECT_EQ(read_all(sites_file()), before);
    EXPECT_EQ(js("return [$('.sm-status').textContent, labelled('Host', $('.sm-form')).value, labelled('Port', $('.sm-form')).value,"
                 " $('.sm-site.selected .sm-site-name').textContent];"),
              json::array({"Unsaved changes", "bad-port.example.org", "70000", "Bad port"}));

    // Port 0 (an empty field) stores the protocol's default port.
    fill_form({{"Port", ""}, {"Name", "Default port"}});
    click_found("byText('.sm-form button', 'Save')");
    ASSERT_TRUE(wait_for("return logText().includes('Saved site “Default port”');")) << log_text();
    json sites = json::parse(read_all(sites_file()));
    json saved;
    for (const auto& s : sites)
        if (s["name"] == "Default port") saved = s;
    EXPECT_EQ(saved["port"], 21) << sites.dump();

    // A key file that does not exist is stored as typed; connecting with it fails in the log.
    click_found("byText('.sm-list-actions button', 'New')");
    fill_form({{"Protocol", "sftp"},
               {"Host", "127.0.0.1"},
               {"Port", env_or_empty("TARROW_SSH_PORT")},
               {"User", "nobody-here"},
               {"Key file", "/nonexistent/id_ed25519"},
               {"Name", "Missing key"}});
    EXPECT_EQ(js("return $$('.sm-form label').map((l) => l.firstChild.textContent.trim()).includes('Key passphrase');"), true);
    click_found("byText('.sm-form button', 'Connect')");
    ASSERT_TRUE(wait_for("return logText().includes('Saved site “Missing key”');")) << log_text();
    // The host key may be new to this home: trusting it leads on to the key file.
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && !js("return logText().includes('Connection failed: ');").get<bool>()) {
        if (js("return !!$('form.modal') && $('form.modal h2').textContent.startsWith('Trust ');").get<bool>()) answer("Trust and connect");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(log_text().find("Connection failed: "), std::string::npos) << log_text();
    EXPECT_FALSE(js("return !!$('.connect-bar .docked');").get<bool>());

    // Clean up the two sites made here, through the manager.
    for (const char* name : {"Default port", "Missing key"}) {
        open_manager();
        click_found("$$('.sm-site').find((r) => r.querySelector('.sm-site-name').textContent === " + json(name).dump() + ")");
        if (js("return !!$('form.modal');").get<bool>()) answer("Discard");
        click_found("byText('.sm-list-actions button', 'Delete')");
        answer("Delete");
        ASSERT_TRUE(wait_for(std::string("return logText().includes('Deleted site “") + name + "”');"));
    }
    close_manager();
}

TEST_F(QueueSitesE2E, ALockedOrAbsentKeychainKeepsTheListAndTheEdits) {
    for (const std::string& bus : {keyring_->locked_address(), keyring_->bare_address()}) {
        SCOPED_TRACE(bus);
        relaunch(bus);
        std::string before = read_all(sites_file());
        open_manager();
        click_found("byText('.sm-list-actions button', 'New')");
        fill_form({{"Host", "keyless.example.org"}, {"Password", "not-kept-anywhere"}, {"Name", "No keychain"}});
        set_box("Save password", true);
        click_found("byText('.sm-form button', 'Save')");
        ASSERT_TRUE(wait_for("return logText().includes('Saving password: ');")) << log_text();
        EXPECT_EQ(read_all(sites_file()), before);
        EXPECT_EQ(js("return [$('.sm-status').textContent, labelled('Host', $('.sm-form')).value, labelled('Password', $('.sm-form')).value,"
                     " $$('.sm-form label.check input')[0].checked];"),
                  json::array({"Unsaved changes", "keyless.example.org", "not-kept-anywhere", true}));
        EXPECT_EQ(log_text().find("not-kept-anywhere"), std::string::npos);
    }
    relaunch(keyring_->address());
}

TEST_F(QueueSitesE2E, DeletingASavedSiteRemovesItsKeychainItem) {
    ASSERT_FALSE(site_id_.empty()) << "needs the site of the first test";
    ASSERT_EQ(invoke("has_site_password", {{"id", site_id_}})["value"], true);
    open_manager();
    click_found("$$('.sm-site').find((r) => r.querySelector('.sm-site-name').textContent === " + json(kSiteName).dump() + ")");
    click_found("byText('.sm-list-actions button', 'Delete')");
    ASSERT_TRUE(wait_for("return !!$('form.modal');"));
    EXPECT_EQ(js("return $('form.modal h2').textContent;"), "Delete “" + kSiteName + "”?");
    answer("Delete");
    ASSERT_TRUE(wait_for("return logText().includes('Deleted site “" + kSiteName + "”');")) << log_text();
    EXPECT_EQ(invoke("has_site_password", {{"id", site_id_}})["value"], false);
    EXPECT_EQ(json::parse(read_all(sites_file())), json::array());
    // The last site gone: a blank unsaved site.
    EXPECT_EQ(js("return $$('.sm-site').map((r) => r.textContent);"), json::array({"New siteNot saved yet"}));
    close_manager();
}

// With the Secret Service stopped (as behind an unlock prompt nobody answers): delete B,
// delete C, rename A, one after another without waiting; then the service goes on. The
// file, the keychain and the log end as asked, and the window answered all along.
TEST_F(QueueSitesE2E, TwoDeletesAndASaveWhileTheKeychainStallsEndAsAsked) {
    ensure_disconnected();
    open_manager();
    std::map<std::string, std::string> ids;
    for (const std::string name : {"Stall A", "Stall B", "Stall C"}) {
        click_found("byText('.sm-list-actions button', 'New')");
        if (js("return !!$('form.modal');").get<bool>()) answer("Discard");
        fill_form({{"Host", "stall.example.org"}, {"Name", name}, {"Password", "pw " + name}});
        set_box("Save password", true);
        click_found("byText('.sm-form button', 'Save')");
        ASSERT_TRUE(wait_for("return logText().includes('Saved site “" + name + "” (password in keychain)');")) << log_text();
    }
    for (const auto& s : json::parse(read_all(sites_file()))) ids[s["name"]] = s["id"];
    ASSERT_EQ(ids.size(), 3u);
    const std::string log_before = log_text();
    auto pick = [](const std::string& name) {
        click_found("$$('.sm-site').find((r) => r.querySelector('.sm-site-name').textContent === " + json(name).dump() + ")");
        ASSERT_TRUE(wait_for("return $('.sm-site.selected .sm-site-name').textContent === " + json(name).dump() + ";"));
    };
    // A script round trip while the keychain stalls: the window's thread is free.
    auto answers_at_once = [] {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(invoke("local_join", {{"dir", "/a"}, {"name", "b"}})["value"], "/a/b");
        return std::chrono::steady_clock::now() - start < 1s;
    };

    ASSERT_TRUE(keyring_->pause());
    pick("Stall B");
    click_found("byText('.sm-list-actions button', 'Delete')");
    answer("Delete");
    pick("Stall C");
    click_found("byText('.sm-list-actions button', 'Delete')");
    answer("Delete");
    pick("Stall A");
    // A new name and password typed with real key presses, then saved with Return in the
    // field: the password goes to the keychain behind the two deletes, and neither
    // removes it.
    click_found("labelled('Name', $('.sm-form'))");
    js("labelled('Name', $('.sm-form')).select();");
    client_->press_keys("Stall A renamed");
    click_found("labelled('Password', $('.sm-form'))");
    client_->press_keys("new pw" + keys::kReturn);
    EXPECT_TRUE(answers_at_once()) << "the window's thread waited on the keychain";
    std::this_thread::sleep_for(500ms);
    std::ofstream(output_ / "sites-keychain-stalled.png", std::ios::binary) << client_->screenshot_png();
    // Nothing is claimed before it is written.
    EXPECT_EQ(log_text(), log_before);
    EXPECT_TRUE(answers_at_once());

    ASSERT_TRUE(keyring_->resume());
    ASSERT_TRUE(wait_for("return logText().includes('Saved site “Stall A renamed” (password in keychain)');", {}, 30000))
        << log_text();
    std::string added = log_text().substr(log_before.size());
    auto at = [&](const std::string& text) { return added.find(text); };
    EXPECT_LT(at("Deleted site “Stall B”"), at("Deleted site “Stall C”")) << added;
    EXPECT_LT(at("Deleted site “Stall C”"), at("Saved site “Stall A renamed”")) << added;
    EXPECT_EQ(added.find("Saving sites:"), std::string::npos) << added;
    std::ofstream(output_ / "sites-keychain-resumed.png", std::ios::binary) << client_->screenshot_png();

    json sites = json::parse(read_all(sites_file()));
    ASSERT_EQ(sites.size(), 1u) << sites.dump();
    EXPECT_EQ(sites[0]["name"], "Stall A renamed");
    EXPECT_EQ(sites[0]["id"], ids["Stall A"]);
    EXPECT_EQ(invoke("has_site_password", {{"id", ids["Stall A"]}})["value"], true);
    EXPECT_EQ(invoke("has_site_password", {{"id", ids["Stall B"]}})["value"], false);
    EXPECT_EQ(invoke("has_site_password", {{"id", ids["Stall C"]}})["value"], false);
    EXPECT_EQ(js("return $$('.sm-site .sm-site-name').map((n) => n.textContent);"), json::array({"Stall A renamed"}));
    close_manager();
}

// The manager opened while the keychain stalls: the window answers, the password field
// says nothing it does not know, and shows the keychain's answer once it comes.
TEST_F(QueueSitesE2E, TheManagerShowsThePasswordStateOnceAStalledKeychainAnswers) {
    ensure_disconnected();
    close_manager();
    json sites = json::parse(read_all(sites_file()));
    ASSERT_EQ(sites.size(), 1u) << "needs the site of the test before";
    ASSERT_TRUE(keyring_->pause());
    click_found("byText('.connect-bar button', 'Sites')");
    ASSERT_TRUE(wait_for("return !!$('.site-manager');", {}, 3000)) << "the window did not answer";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(js("return labelled('Password', $('.sm-form')).placeholder;"), "Enter the password to save");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the window's thread waited on the keychain";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(js("return labelled('Password', $('.sm-form')).placeholder;"), "Enter the password to save");
    ASSERT_TRUE(keyring_->resume());
    EXPECT_TRUE(wait_for("return labelled('Password', $('.sm-form')).placeholder === 'Saved in keychain. Type to replace';", {}, 30000));
    // Leave no site behind.
    click_found("byText('.sm-list-actions button', 'Delete')");
    answer("Delete");
    ASSERT_TRUE(wait_for("return logText().includes('Deleted site “Stall A renamed”');")) << log_text();
    EXPECT_EQ(invoke("has_site_password", {{"id", sites[0]["id"]}})["value"], false);
    close_manager();
}

// At the default size, with FTPS chosen, the bar is one row whether connected or not, and
// no control of it changes its width between the two: the panes below do not move.
TEST_F(QueueSitesE2E, TheFtpsBarIsOneRowOfSteadyWidthsConnectedOrNot) {
    ensure_disconnected();
    close_manager();
    js(R"JS(
        const set = (sel, v, ev = "input") => { const f = $(".connect-bar " + sel); f.value = v; f.dispatchEvent(new Event(ev, { bubbles: true })); };
        set("select.sites", "", "change");
        set("select.protocol", "ftps", "change");
        set("input.host", "127.0.0.1");
        set("input.port", arguments[0]);
        set("input.user", arguments[1]);
        set("input.pass", arguments[2]);
        const trust = $$(".connect-bar label.check").find((l) => l.textContent.trim() === "Trust any cert").querySelector("input");
        if (!trust.checked) trust.click();
    )JS", json::array({ftp_port(), env_or_empty("TARROW_FTP_USER"), env_or_empty("TARROW_FTP_PASSWORD")}));
    // Each shown control of the bar by its place, with its width, the rows they take and
    // where the panes begin.
    const std::string measure = R"JS(
        const bar = $(".connect-bar");
        const shown = [...bar.children].filter((c) => c.getBoundingClientRect().width > 0);
        const rows = new Set(shown.map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2)));
        return { width: window.innerWidth, rows: rows.size, panesTop: Math.round($("main.panes").getBoundingClientRect().top),
                 controls: shown.map((c) => c.className || c.tagName), widths: shown.map((c) => Math.round(c.getBoundingClientRect().width)) };
    )JS";
    json apart = js(measure);
    click_found("$('.connect-bar button.primary')");
    wait_connected();
    ASSERT_TRUE(wait_for("return $('.connect-bar button.primary').textContent === 'Disconnect';", {}, 20000)) << log_text();
    json landed = js(measure);
    for (const std::string& theme : {std::string("Light"), std::string("Rooftop")}) {
        click_found("$('.theme-button')");
        ASSERT_TRUE(wait_for("return !!$('.theme-menu');"));
        click_found("$$('.theme-option').find((o) => o.querySelector('.theme-label').textContent === " + json(theme).dump() + ")");
        std::this_thread::sleep_for(400ms);
        // WebDriver's screenshot gives no answer while a session is open: the X server's own.
        const fs::path shot = output_ / ("bar-ftps-connected-" + theme + ".png");
        ASSERT_TRUE(capture_display(shot));
        // The window's title strip (dark in every theme) above the page: its minimise,
        // maximise and close glyphs at the right end stay light on it.
        json rect = client_->window_rect();
        const int strip_top = rect["y"].get<int>(), right = rect["x"].get<int>() + rect["width"].get<int>();
        EXPECT_GT(lightest_in(shot, right - 90, strip_top, 90, 22), 150) << theme << ": the window buttons are dark on the strip";
    }
    ensure_disconnected();
    json again = js(measure);
    std::ofstream(output_ / "bar-ftps-apart-Rooftop.png", std::ios::binary) << client_->screenshot_png();
    if (apart["width"] != 1280) GTEST_SKIP() << "the window is not at its default size: " << apart.dump();
    EXPECT_EQ(apart["rows"], 1) << apart.dump();
    EXPECT_EQ(landed["rows"], 1) << landed.dump();
    EXPECT_EQ(landed["panesTop"], apart["panesTop"]) << apart.dump() << "\n" << landed.dump();
    EXPECT_EQ(landed["widths"], apart["widths"]) << apart["controls"].dump() << "\n" << landed["controls"].dump();
    EXPECT_EQ(again, apart);
}

// The key of a site whose password is kept is drawn (no font need have a key in it), in
// the details' colour, and named for assistive technology.
TEST_F(QueueSitesE2E, TheSavedPasswordsKeyIsDrawn) {
    ensure_disconnected();
    open_manager();
    click_found("byText('.sm-list-actions button', 'New')");
    if (js("return !!$('form.modal');").get<bool>()) answer("Discard");
    fill_form({{"Name", "Keyed"}, {"Host", "127.0.0.1"}, {"Port", ftp_port()}, {"User", "keyed"}, {"Password", "kept-in-the-keychain"}});
    set_box("Save password", true);
    click_found("byText('.sm-form button', 'Save')");
    ASSERT_TRUE(wait_for("return logText().includes('Saved site “Keyed” (password in keychain)');")) << log_text();
    json key = js(R"JS(
        const row = $$(".sm-site").find((r) => r.querySelector(".sm-site-name").textContent === "Keyed");
        const svg = row.querySelector(".sm-site-detail .key-mark svg");
        const r = svg.getBoundingClientRect();
        const stroke = getComputedStyle(svg.querySelector("path")).stroke;
        return { detail: row.querySelector(".sm-site-detail").textContent, label: svg.getAttribute("aria-label"),
                 size: [Math.round(r.width), Math.round(r.height)], drawn: stroke === getComputedStyle(row.querySelector(".sm-site-detail")).color };
    )JS");
    EXPECT_EQ(key["detail"], "FTPkeyed@127.0.0.1 · ") << key.dump();
    EXPECT_EQ(key["label"], "Password saved");
    EXPECT_EQ(key["size"], json::array({13, 13}));
    EXPECT_EQ(key["drawn"], true) << "the key is stroked in the details' colour";
    for (const std::string& theme : {std::string("Light"), std::string("Rooftop")}) {
        js("document.documentElement.setAttribute('data-theme', arguments[0]);", json::array({theme == "Light" ? "light" : "rooftop"}));
        std::this_thread::sleep_for(300ms);
        std::ofstream(output_ / ("sites-key-" + theme + ".png"), std::ios::binary) << client_->screenshot_png();
    }
}

// An open question holds the keyboard: Tab and Shift+Tab go round its two buttons, never
// to the manager or the toolbar behind it, and the focused button is ringed.
TEST_F(QueueSitesE2E, AQuestionKeepsTabAndRingsItsFocusedButton) {
    open_manager();
    click_found("$$('.sm-site').find((r) => r.querySelector('.sm-site-name').textContent === 'Keyed')");
    click_found("byText('.sm-list-actions button', 'Delete')");
    ASSERT_TRUE(wait_for("return !!$('form.modal');"));
    const std::string focused = R"JS(
        const a = document.activeElement;
        const ring = getComputedStyle(a);
        return [a.closest("form.modal") ? "question" : a === document.body ? "body" : "behind", a.textContent.trim(),
                ring.outlineStyle + " " + ring.outlineWidth];
    )JS";
    EXPECT_EQ(js(focused)[1], "Delete");
    // A press on the question's text (the middle of the window) gives the window the
    // keyboard, which the ring needs, and leaves the page's focus on the body: Tab still
    // comes back into the question.
    ASSERT_TRUE(press_window_middle());
    ASSERT_TRUE(wait_for("return document.hasFocus();", {}, 5000));
    ASSERT_TRUE(js("return !!$('form.modal');").get<bool>()) << "the press landed outside the question";
    client_->press_keys(keys::kTab);
    EXPECT_EQ(js(focused), json::array({"question", "Cancel", "solid 2px"}));
    std::vector<json> seen;
    for (int i = 0; i < 4; ++i) {
        client_->press_keys(keys::kTab);
        seen.push_back(js(focused));
    }
    EXPECT_EQ(json(seen), json::array({json::array({"question", "Delete", "solid 2px"}), json::array({"question", "Cancel", "solid 2px"}),
                                       json::array({"question", "Delete", "solid 2px"}), json::array({"question", "Cancel", "solid 2px"})}));
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        client_->press_keys(keys::kTab, keys::kShift);
        seen.push_back(js(focused)[1]);
    }
    EXPECT_EQ(json(seen), json::array({"Delete", "Cancel", "Delete"}));
    for (const std::string& theme : {std::string("light"), std::string("rooftop")}) {
        js("document.documentElement.setAttribute('data-theme', arguments[0]);", json::array({theme}));
        std::this_thread::sleep_for(300ms);
        std::ofstream(output_ / ("question-focus-" + theme + ".png"), std::ios::binary) << client_->screenshot_png();
    }
    client_->press_keys(keys::kEscape);
    ASSERT_TRUE(wait_for("return !$('form.modal');"));
    EXPECT_TRUE(js("return !!$('.site-manager') && $('.site-manager').contains(document.activeElement);").get<bool>())
        << "Escape answered the question only";
    // Leave no site behind.
    click_found("byText('.sm-list-actions button', 'Delete')");
    answer("Delete");
    ASSERT_TRUE(wait_for("return logText().includes('Deleted site “Keyed”');")) << log_text();
    close_manager();
}

}  // namespace
}  // namespace tarrow::e2e
