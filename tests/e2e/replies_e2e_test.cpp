// Large replies between the real application and its page: many listings at once all
// arrive, a listing the page gives up is dropped, and a page that reloads while listings
// are on their way leaves none of them held.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/page_suite.hpp"
#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/reply_handoffs.hpp"

namespace tarrow::e2e {
namespace {

class RepliesE2E : public PageSuite {
protected:
    static void SetUpTestSuite() {
        start("e2e-replies", [](const fs::path& home) {
            // Names long enough that each listing is well past what goes whole.
            folder_ = home.parent_path() / "large-listing";
            fs::create_directories(folder_);
            for (int i = 0; i < 4000; ++i)
                std::ofstream(folder_ / ("entr\xc3\xa9" "e \"q\" <b>" + std::to_string(i) + std::string(100, 'n')))
                    << std::string(i % 7, 'x');
        });
        if (!session_) return;
        wait_for("return !!document.querySelector('.app .log-list') && document.readyState === 'complete';", {}, 10000);
    }

    void SetUp() override {
        PageSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto listing = local_list_blocking(folder_.string());
        ASSERT_TRUE(listing) << listing.error();
        text_ = listing_json_text(*listing);
        ASSERT_GE(text_.size(), ReplyHandoffs::kMinSize);
    }

    // What the shell holds for the page: {held, bytes, droppedWithPage}.
    static json held() {
        return js_async("window.__TARROW_SHELL__.invoke(arguments[0]).then(done, (e) => done({ error: String(e) }));",
                        json::array({std::string(kHeldRepliesProbe)}));
    }

    static inline fs::path folder_;
    std::string text_;
};

TEST_F(RepliesE2E, SixteenLargeListingsAtOnceAllArrive) {
    json r = js_async(R"JS(
        const [path, count] = arguments;
        const calls = Array.from({ length: count }, () => window.__TARROW_SHELL__.invoke("local_list", { path }).then(
          (value) => ({ ok: true, entries: value.entries.length, value }), (error) => ({ ok: false, error })));
        Promise.all(calls).then((all) => done({ all: all.map((a) => a.ok ? { ok: true, entries: a.entries } : a),
                                                first: all[0].value, last: all[all.length - 1].value }));
    )JS", json::array({folder_.string(), 16}));
    ASSERT_EQ(r["all"].size(), 16u);
    for (const json& answer : r["all"]) {
        EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_EQ(answer.value("entries", 0), 4000) << answer.dump();
    }
    EXPECT_EQ(r["first"], json::parse(text_));
    EXPECT_EQ(r["last"], json::parse(text_));
    json after = held();
    EXPECT_EQ(after["held"], 0) << after.dump();
}

// A listing given up while it is on its way rejects with the abandoned text, and nothing
// of it stays held; the next listing arrives whole.
TEST_F(RepliesE2E, AListingGivenUpIsDroppedAndTheNextArrives) {
    json r = js_async(R"JS(
        const [path] = arguments;
        (async () => {
          const shell = window.__TARROW_SHELL__;
          const early = new AbortController();
          const first = shell.invoke("local_list", { path }, early.signal).then(() => "resolved", (e) => e);
          early.abort();
          const streaming = new AbortController();
          const second = shell.invoke("local_list", { path }, streaming.signal).then(() => "resolved", (e) => e);
          setTimeout(() => streaming.abort(), 0);
          const outcomes = [await first, await second];
          const next = await shell.invoke("local_list", { path });
          done({ outcomes, abandoned: shell.abandoned, entries: next.entries.length });
        })();
    )JS", json::array({folder_.string()}));
    EXPECT_EQ(r["outcomes"][0], r["abandoned"]) << r.dump();
    // The second was given up while its reply came or streamed: either way it rejects.
    EXPECT_EQ(r["outcomes"][1], r["abandoned"]) << r.dump();
    EXPECT_EQ(r["entries"], 4000);
    EXPECT_TRUE(wait_for("return true;"));
    json after = held();
    EXPECT_EQ(after["held"], 0) << after.dump();
    EXPECT_EQ(after["bytes"], 0) << after.dump();
}

// The page asks for listings and reloads before it reads any: every one of them goes with
// the page that asked, and the reloaded page works.
TEST_F(RepliesE2E, AReloadWhileListingsAreOnTheirWayFreesThemAll) {
    const json before = held();
    ASSERT_TRUE(before.contains("droppedWithPage")) << before.dump();
    ASSERT_EQ(before["held"], 0) << before.dump();
    constexpr int kListings = 8;
    // The page's fetch never reaches the bridge's scheme: every reply stays held.
    js(R"JS(
        const [path, count] = arguments;
        window.fetch = () => new Promise(() => {});
        for (let i = 0; i < count; i++) window.__TARROW_SHELL__.invoke("local_list", { path }).catch(() => {});
        return true;
    )JS", json::array({folder_.string(), kListings}));
    json now;
    for (int i = 0; i < 300; ++i) {
        now = held();
        if (now["held"] == kListings) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(now["held"], kListings) << now.dump();
    EXPECT_GT(now["bytes"].get<std::size_t>(), kListings * ReplyHandoffs::kMinSize) << now.dump();

    js("setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(wait_for("return !!document.querySelector('.app .log-list') && document.readyState === 'complete' && "
                         "!!window.__TARROW_SHELL__;",
                         {}, 30000));
    json after = held();
    EXPECT_EQ(after["droppedWithPage"].get<std::size_t>(), before["droppedWithPage"].get<std::size_t>() + kListings)
        << after.dump();
    EXPECT_EQ(after["held"], 0) << after.dump();
    EXPECT_EQ(after["bytes"], 0) << after.dump();

    json r = js_async(R"JS(
        window.__TARROW_SHELL__.invoke("local_list", { path: arguments[0] })
          .then((v) => done({ entries: v.entries.length }), (e) => done({ error: String(e) }));
    )JS", json::array({folder_.string()}));
    EXPECT_EQ(r["entries"], 4000) << r.dump();
}

}  // namespace
}  // namespace tarrow::e2e
