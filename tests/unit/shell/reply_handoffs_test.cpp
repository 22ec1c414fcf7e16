// Large replies waiting for the page: each is given once, for its own token only,
// whole; what waits is bounded by its bytes, yet the newest call of each command keeps
// its reply; replies the page gives up, never fetches or can no longer fetch do not stay,
// and they are freed where the store's owner says.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "shell/reply_handoffs.hpp"

namespace tarrow {
namespace {

using Clock = ReplyHandoffs::Clock;

// The rest of a listing that says it holds `bytes` (without holding them) and tells
// which thread freed it.
class FakeRest final : public ListingRest {
public:
    FakeRest(std::size_t bytes, std::atomic<std::thread::id>* freed_on) : bytes_(bytes), freed_on_(freed_on) {}
    ~FakeRest() override {
        if (freed_on_) freed_on_->store(std::this_thread::get_id());
    }
    bool next(std::string&, std::size_t) override { return false; }
    std::size_t held_bytes() const override { return bytes_; }

private:
    std::size_t bytes_;
    std::atomic<std::thread::id>* freed_on_;
};

PageBody frames_of(std::size_t bytes, std::atomic<std::thread::id>* freed_on = nullptr) {
    return Frames{"{}\n", std::make_unique<FakeRest>(bytes, freed_on)};
}

TEST(ReplyHandoffs, ATextIsGivenOnceWholeAndOnlyForItsToken) {
    ReplyHandoffs store;
    const auto now = Clock::now();
    // Bigger than the hand-over size, with a NUL, bytes above 0x7f and a quote inside.
    std::string big(ReplyHandoffs::kMinSize * 3 + 17, 'x');
    big[5] = '\0';
    big[6] = '\xc3';
    big[7] = '\x84';
    big[big.size() - 1] = '"';
    auto a = store.put(WholeText{big}, store.note_call("load_sites"), now);
    auto b = store.put(WholeText{"second"}, store.note_call("load_sites"), now);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(store.held(), 2u);
    EXPECT_EQ(store.held_bytes(), big.size() + 6);

    for (const std::string& wrong : {std::string(), std::string(64, '0'), a->substr(1), *a + "0", a->substr(0, 32),
                                     std::string("../") + *a})
        EXPECT_FALSE(store.take(wrong, now)) << wrong;
    EXPECT_FALSE(store.forget(std::string(64, '0')));
    EXPECT_EQ(store.held(), 2u);  // a wrong token takes nothing away

    auto body = store.take(*a, now);
    ASSERT_TRUE(body);
    EXPECT_EQ(std::get<WholeText>(*body).text, big);
    EXPECT_FALSE(store.take(*a, now));  // once only
    EXPECT_EQ(std::get<WholeText>(*store.take(*b, now)).text, "second");
    EXPECT_EQ(store.held(), 0u);
    EXPECT_EQ(store.held_bytes(), 0u);
}

TEST(ReplyHandoffs, TokensAreNotRepeated) {
    ReplyHandoffs store;
    std::set<std::string> tokens;
    for (int i = 0; i < 200; ++i) {
        auto token = store.put(WholeText{"t"}, store.note_call("local_list"));
        ASSERT_TRUE(token);
        tokens.insert(*token);
        ASSERT_TRUE(store.take(*token));
    }
    EXPECT_EQ(tokens.size(), 200u);
}

TEST(ReplyHandoffs, RepliesGoWhenTheirTimeIsUpWhenGivenUpAndWithThePage) {
    ReplyHandoffs store;
    const auto start = Clock::now();
    auto early = store.put(WholeText{"early"}, store.note_call("local_list"), start);
    auto later = store.put(WholeText{"later"}, store.note_call("remote_list"), start + std::chrono::seconds(10));
    ASSERT_TRUE(early && later);

    store.drop_expired(start + ReplyHandoffs::kLifetime - std::chrono::milliseconds(1));
    EXPECT_EQ(store.held(), 2u);
    // Taking past its time gives nothing, and clears the expired one on the way.
    EXPECT_FALSE(store.take(*early, start + ReplyHandoffs::kLifetime));
    EXPECT_EQ(store.held(), 1u);
    store.drop_expired(start + std::chrono::seconds(10) + ReplyHandoffs::kLifetime);
    EXPECT_EQ(store.held(), 0u);

    // Given up by the page.
    auto given_up = store.put(frames_of(1000), store.note_call("local_list"));
    ASSERT_TRUE(given_up);
    EXPECT_TRUE(store.forget(*given_up));
    EXPECT_FALSE(store.take(*given_up));
    EXPECT_EQ(store.held_bytes(), 0u);

    // The page reloads: what it would have fetched goes, and so does every reply still
    // to come for one of its calls.
    const CallTicket before_reload = store.note_call("local_list");
    auto held = store.put(frames_of(1000), store.note_call("remote_list"));
    ASSERT_TRUE(held);
    store.clear();
    EXPECT_EQ(store.held(), 0u);
    EXPECT_FALSE(store.take(*held));
    EXPECT_FALSE(store.put(frames_of(1000), before_reload));
    EXPECT_EQ(store.held(), 0u);
    EXPECT_EQ(store.dropped_with_page(), 2u);  // the one held and the one that came late
    EXPECT_TRUE(store.put(frames_of(1000), store.note_call("local_list")));
}

// Past the bound the oldest superseded replies go until the rest fits; a command's
// newest call keeps its reply even when that leaves the store over the bound.
TEST(ReplyHandoffs, PastTheByteBoundOnlySupersededRepliesGoOldestFirst) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    constexpr std::size_t kBound = ReplyHandoffs::kMaxHeldBytes;
    struct Step {
        const char* name;     // a call's name in `tokens`
        const char* lane;     // its command
        std::size_t bytes;    // 0: the call is made, its reply not yet come
        std::vector<std::string> held;  // the names held after the step, oldest first
    };
    const std::vector<Step> steps = {
        {"L1", "local_list", 0, {}},
        {"L2", "local_list", 0, {}},
        {"R1", "remote_list", 0, {}},
        {"L1", "local_list", kBound / 4, {"L1"}},
        {"L2", "local_list", kBound / 4, {"L1", "L2"}},
        {"R1", "remote_list", kBound / 4, {"L1", "L2", "R1"}},  // within the bound
        {"L3", "local_list", 0, {"L1", "L2", "R1"}},
        // Past it: L1 then L2 are superseded by L3; R1 and L3 are their commands' newest.
        {"L3", "local_list", kBound / 2, {"R1", "L3"}},
        {"R2", "remote_list", 0, {"R1", "L3"}},
        {"R2", "remote_list", kBound, {"L3", "R2"}},  // still past the bound: both stay
    };
    ReplyHandoffs store;
    std::map<std::string, CallTicket> calls;
    std::map<std::string, std::string> tokens;
    std::map<std::string, std::size_t> sizes;
    for (const Step& step : steps) {
        if (step.bytes == 0) {
            calls[step.name] = store.note_call(step.lane);
        } else {
            auto token = store.put(frames_of(step.bytes), calls.at(step.name));
            ASSERT_TRUE(token) << step.name;
            tokens[step.name] = *token;
            sizes[step.name] = step.bytes + 3;  // and the head's frame, "{}\n"
        }
        std::size_t bytes = 0;
        for (const std::string& name : step.held) bytes += sizes.at(name);
        EXPECT_EQ(store.held(), step.held.size()) << step.name;
        EXPECT_EQ(store.held_bytes(), bytes) << step.name;
    }
    EXPECT_GT(store.held_bytes(), kBound);
    for (const char* name : {"L1", "L2", "R1"}) EXPECT_FALSE(store.take(tokens[name])) << name;
    for (const char* name : {"L3", "R2"}) EXPECT_TRUE(store.take(tokens[name])) << name;

    // Many large listings of one command at once, within the bound: every one waits.
    std::vector<std::string> sixteen;
    std::vector<CallTicket> tickets;
    for (int i = 0; i < 16; ++i) tickets.push_back(store.note_call("local_list"));
    for (const CallTicket& ticket : tickets) sixteen.push_back(*store.put(frames_of(8 * kMiB), ticket));
    for (const std::string& token : sixteen) EXPECT_TRUE(store.take(token));
}

// What the store drops goes to its release, which the shell runs off the window's
// thread; without one it is freed where it was dropped.
TEST(ReplyHandoffs, WhatGoesIsFreedWhereTheReleaseSays) {
    std::vector<std::thread> releasers;
    ReplyHandoffs store([&](std::vector<PageBody> gone) {
        releasers.emplace_back([gone = std::move(gone)]() mutable { gone.clear(); });
    });
    std::atomic<std::thread::id> cleared, forgotten, expired;
    const auto start = Clock::now();
    ASSERT_TRUE(store.put(frames_of(10, &cleared), store.note_call("a"), start));
    auto token = store.put(frames_of(10, &forgotten), store.note_call("b"), start);
    ASSERT_TRUE(store.put(frames_of(10, &expired), store.note_call("c"), start - ReplyHandoffs::kLifetime));
    store.drop_expired(start);
    store.forget(*token);
    store.clear();
    for (std::thread& t : releasers) t.join();
    for (auto* freed : {&cleared, &forgotten, &expired}) {
        EXPECT_NE(freed->load(), std::thread::id());
        EXPECT_NE(freed->load(), std::this_thread::get_id());
    }

    ReplyHandoffs inline_store;
    std::atomic<std::thread::id> here;
    ASSERT_TRUE(inline_store.put(frames_of(10, &here), inline_store.note_call("a")));
    inline_store.clear();
    EXPECT_EQ(here.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tarrow
