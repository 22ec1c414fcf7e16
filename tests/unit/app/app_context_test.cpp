// The application context: the embedded page against the build output it came from,
// the policy, the window and the access list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app_context.hpp"
#include "whole_file.hpp"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

using test::whole_file;


// Compares the two sides as sets, so the test fails both for a built file that was not embedded
// and for an embedded one that is no longer built.
TEST(AssetTable, HoldsEveryBuiltFileUnderItsAbsolutePath) {
    AppContext ctx = build_context_once();
    std::set<std::string> built;
    // Keys are the path below the page folder with a slash in front: `assets/a.js` becomes
    // `/assets/a.js`. generic_string keeps the slashes forward on every platform.
    for (const auto& e : fs::recursive_directory_iterator(TARROW_PAGE_DIR))
        if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), TARROW_PAGE_DIR).generic_string());
    std::set<std::string> keys;
    for (const auto& [key, asset] : ctx.assets.files) {
        keys.insert(std::string(key));
        EXPECT_EQ(key, asset.key);
        // Compression can make a tiny file larger, so up to 15 bytes of growth pass: a file of 10
        // bytes may take 25 but not 26.
        EXPECT_LT(asset.brotli_size, asset.original_size + 16) << key;
    }
    EXPECT_EQ(keys, built);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(ctx.assets.find("/index.html"), nullptr);
    EXPECT_EQ(ctx.assets.find("/index.html")->mime, "text/html");
    EXPECT_EQ(ctx.assets.find("index.html"), nullptr) << "keys are absolute paths";
    EXPECT_EQ(ctx.assets.find("/missing.js"), nullptr);
}

TEST(AssetTable, PageHasItsScriptStylesheetAndBothFontFormats) {
    AppContext ctx = build_context_once();
    // Without the assets folder the counts below could not hold, so such a build skips instead of
    // failing.
    if (!fs::exists(fs::path(TARROW_PAGE_DIR) / "assets")) GTEST_SKIP() << "built without the page";
    int scripts = 0, styles = 0, woff2 = 0, woff = 0;
    for (const auto& [key, asset] : ctx.assets.files) {
        std::string k(key);
        // Each condition adds 0 or 1. The part of the name between prefix and suffix is left open,
        // and the MIME type has to fit as well, so a script stored under a wrong type is not
        // counted.
        scripts += k.starts_with("/assets/index-") && k.ends_with(".js") && asset.mime == "text/javascript";
        styles += k.starts_with("/assets/index-") && k.ends_with(".css") && asset.mime == "text/css";
        woff2 += k.starts_with("/assets/bricolage-grotesque-latin-800-normal-") && k.ends_with(".woff2") &&
                 asset.mime == "font/woff2";
        woff += k.starts_with("/assets/bricolage-grotesque-latin-800-normal-") && k.ends_with(".woff") &&
                asset.mime == "font/woff";
    }
    // The four files counted here and /index.html make five; together with the counts of one each,
    // this leaves no room for a stray file.
    EXPECT_EQ(ctx.assets.files.size(), 5u);
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(styles, 1);
    EXPECT_EQ(woff2, 1);
    EXPECT_EQ(woff, 1);
    // The page names its script and stylesheet by the keys they are stored under.
    std::string html = whole_file(fs::path(TARROW_PAGE_DIR) / "index.html");
    for (const auto& [key, asset] : ctx.assets.files) {
        if (asset.mime == "text/javascript" || asset.mime == "text/css") {
            // The quotes are part of the search, so the page must name the key as a whole quoted
            // value; a longer path that merely contains it does not match. The page is read from
            // the build folder, not from the embedded copy.
            EXPECT_NE(html.find("\"" + std::string(key) + "\""), std::string::npos) << key;
        }
    }
}

TEST(AppContext, IdentityWindowAndPolicy) {
    AppContext ctx = build_context_once();
    EXPECT_EQ(ctx.identity.product_name, "Tarrow FTP");
    EXPECT_EQ(ctx.identity.version, "0.1.0");
    EXPECT_EQ(ctx.identity.semver.minor, 1u);
    // Only the ending is fixed; whatever stands before it may change without failing here.
    EXPECT_TRUE(ctx.identity.identifier.ends_with(".tarrowftp"));
    EXPECT_EQ(ctx.identity.package_name, "tarrow-ftp");
    EXPECT_EQ(ctx.identity.description, "Cross-platform desktop FTP, FTPS and SFTP client");
    EXPECT_TRUE(ctx.identity.authors.empty());

    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.url, "index.html");
    EXPECT_EQ(ctx.window.inner_width, 1280);
    EXPECT_EQ(ctx.window.inner_height, 780);
    EXPECT_EQ(ctx.window.min_width, 820);
    EXPECT_EQ(ctx.window.min_height, 520);
    EXPECT_FALSE(ctx.window.file_drops_handled);
    // No theme is preset, which is different from a preset light or dark one.
    EXPECT_FALSE(ctx.window.theme.has_value());
    EXPECT_EQ(ctx.window.background.r, 0x1e);
    EXPECT_EQ(ctx.window.background.g, 0x24);
    EXPECT_EQ(ctx.window.background.b, 0x2c);
    EXPECT_EQ(ctx.window.background.a, 0xff);

    EXPECT_EQ(ctx.policy.csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost");

    ASSERT_EQ(ctx.icon.width, 32);
    // 32 x 32 pixels at 4 bytes each are 4096 bytes. Both checks are ASSERTs because the indices
    // below rely on that size.
    ASSERT_EQ(ctx.icon.rgba.size(), 4096u);
    // The fourth byte of a pixel is its alpha: index 3 belongs to the first pixel, 4095 to the
    // last.
    EXPECT_EQ(ctx.icon.rgba[3], 0) << "corners are transparent";
    EXPECT_EQ(ctx.icon.rgba[4096 - 1], 0);
    // Row 16, column 16: (16 * 32 + 16) * 4 = 2112, so the alpha byte read is 2115 and must be
    // fully opaque.
    size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(ctx.icon.rgba[centre + 3], 255);
}

TEST(AccessList, GrantsTheDefaultSetAndTheTwoWindowPermissionsToMainOnly) {
    AppContext ctx = build_context_once();
    // With nothing denied, each refusal in the table below comes from a missing grant and not from
    // a deny entry.
    EXPECT_TRUE(ctx.access.denied.empty());
    // One manifest per area and one that makes the default set of the nine areas' own.
    ASSERT_EQ(ctx.manifests.size(), 10u);
    ASSERT_TRUE(ctx.manifests.contains("core"));
    EXPECT_EQ(ctx.manifests.at("core").default_set,
              (std::vector<std::string>{"app:default", "event:default", "image:default", "menu:default", "path:default",
                                        "resources:default", "tray:default", "webview:default", "window:default"}));
    std::size_t defaults = 0;
    // The core manifest lists the names of other sets, not operations, so the factor turns its
    // share into 0 and only the areas' own entries are added up.
    for (const auto& [area, m] : ctx.manifests) defaults += m.default_set.size() * (area != "core");
    EXPECT_EQ(defaults + 2, ctx.access.allowed.size()) << "the default set plus set-theme and start-dragging";
    struct Case {
        const char* operation;
        const char* window;
        bool local;
        bool allowed;
    };
    // Each row is one question to the access list. Names are compared whole and with their case:
    // `Window:set_theme` and the window `main2` are refused. An unknown or empty operation is
    // refused like any other that has no grant, and a granted one is still refused when the
    // content is not local.
    const Case cases[] = {
        {"window:set_theme", "main", true, true},
        {"window:start_dragging", "main", true, true},
        {"window:toggle_maximize", "main", true, true},
        {"window:is_fullscreen", "main", true, true},
        {"window:inner_size", "main", true, true},
        {"event:listen", "main", true, true},
        {"event:unlisten", "main", true, true},
        {"resources:close", "main", true, true},
        {"webview:toggle_devtools", "main", true, true},
        // outside the list
        {"window:set_title", "main", true, false},
        {"window:close", "main", true, false},
        {"window:set_fullscreen", "main", true, false},
        {"webview:create_webview", "main", true, false},
        {"window:frobnicate", "main", true, false},
        {"Window:set_theme", "main", true, false},
        {"", "main", true, false},
        // right operation, wrong window or foreign content
        {"window:set_theme", "other", true, false},
        {"window:set_theme", "main2", true, false},
        {"window:set_theme", "main", false, false},
        {"event:listen", "main", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctx.access.allows(c.operation, c.window, c.local), c.allowed)
            << c.operation << " in " << c.window << (c.local ? " (local)" : " (remote)");
}

// Builds a list by hand, since the application's own has no denied entries to test against.
TEST(AccessList, DeniedEntriesWinAndPatternsAreGlobs) {
    AccessList list;
    // `main*` covers `main` itself, as the star may stand for nothing, and also `main-2` and
    // `main-locked`.
    list.allowed.emplace("window:set_theme", Grant{"window:set_theme", true, "main*"});
    list.allowed.emplace("window:title", Grant{"window:title", false, "*"});
    list.denied.emplace("window:set_theme", Grant{"window:set_theme", true, "main-locked"});
    EXPECT_TRUE(list.allows("window:set_theme", "main", true));
    EXPECT_TRUE(list.allows("window:set_theme", "main-2", true));
    // Both the allowed `main*` and the denied `main-locked` match this window, and the denied
    // entry decides.
    EXPECT_FALSE(list.allows("window:set_theme", "main-locked", true));
    // This grant carries false where the others carry true, and it holds for content that is not
    // local.
    EXPECT_TRUE(list.allows("window:title", "anything", false));
}

}  // namespace
}  // namespace tarrow
