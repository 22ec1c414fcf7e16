// Large replies waiting for the page: each is given once, for its own token only,
// whole, and replies the page never fetches do not stay.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/page_bridge_script.hpp"
#include "shell/reply_handoffs.hpp"

namespace tarrow {
namespace {

using Clock = ReplyHandoffs::Clock;

TEST(ReplyHandoffs, ATextIsGivenOnceWholeAndOnlyForItsToken) {
    ReplyHandoffs store;
    const auto now = Clock::now();
    // Bigger than the hand-over size, with a NUL, bytes above 0x7f and a quote inside.
    std::string big(ReplyHandoffs::kMinSize * 3 + 17, 'x');
    big[5] = '\0';
    big[6] = '\xc3';
    big[7] = '\x84';
    big[big.size() - 1] = '"';
    auto a = store.put(PageBody{big, nullptr}, now);
    auto b = store.put(PageBody{"second", nullptr}, now);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(store.held(), 2u);
    EXPECT_EQ(store.held_bytes(), big.size() + 6);

    for (const std::string& wrong : {std::string(), std::string(64, '0'), a->substr(1), *a + "0", a->substr(0, 32),
                                     std::string("../") + *a})
        EXPECT_FALSE(store.take(wrong, now)) << wrong;
    EXPECT_EQ(store.held(), 2u);  // a wrong token takes nothing away

    auto body = store.take(*a, now);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text, big);
    EXPECT_FALSE(store.take(*a, now));  // once only
    EXPECT_EQ(store.take(*b, now)->text, "second");
    EXPECT_EQ(store.held(), 0u);
    EXPECT_EQ(store.held_bytes(), 0u);
}

TEST(ReplyHandoffs, TokensAreNotRepeated) {
    ReplyHandoffs store;
    std::set<std::string> tokens;
    for (int i = 0; i < 200; ++i) {
        auto token = store.put(PageBody{"t", nullptr});
        ASSERT_TRUE(token);
        tokens.insert(*token);
        store.take(*token);
    }
    EXPECT_EQ(tokens.size(), 200u);
}

TEST(ReplyHandoffs, UnfetchedTextsGoAfterTheirTimeWhenTooManyWaitOrOnClear) {
    ReplyHandoffs store;
    const auto start = Clock::now();
    auto early = store.put(PageBody{"early", nullptr}, start);
    auto later = store.put(PageBody{"later", nullptr}, start + std::chrono::seconds(10));
    ASSERT_TRUE(early && later);

    store.drop_expired(start + ReplyHandoffs::kLifetime - std::chrono::milliseconds(1));
    EXPECT_EQ(store.held(), 2u);
    // Taking past its time gives nothing, and clears the expired one on the way.
    EXPECT_FALSE(store.take(*early, start + ReplyHandoffs::kLifetime));
    EXPECT_EQ(store.held(), 1u);
    store.drop_expired(start + std::chrono::seconds(10) + ReplyHandoffs::kLifetime);
    EXPECT_EQ(store.held(), 0u);

    // More than kMaxHeld waiting: the oldest goes first.
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i <= ReplyHandoffs::kMaxHeld; ++i) tokens.push_back(*store.put(PageBody{std::to_string(i), nullptr}, start));
    EXPECT_EQ(store.held(), ReplyHandoffs::kMaxHeld);
    EXPECT_FALSE(store.take(tokens.front(), start));
    EXPECT_EQ(store.take(tokens.back(), start)->text, std::to_string(ReplyHandoffs::kMaxHeld));

    store.clear();
    EXPECT_EQ(store.held(), 0u);
    EXPECT_FALSE(store.take(tokens[1], start));
}

TEST(ReplyHandoffs, TheBridgeScriptFetchesMarkedRepliesFromTheReplyBase) {
    // The marks cannot begin a JSON text, so no ordinary reply is taken for a token.
    for (char mark : {kReplyMark, kFramesMark}) {
        EXPECT_LT(static_cast<unsigned char>(mark), 0x20);
        EXPECT_NE(mark, '\t');
        EXPECT_NE(mark, '\n');
        EXPECT_NE(mark, '\r');
    }
    EXPECT_NE(kReplyMark, kFramesMark);
    std::string script = page_bridge_script(std::string(64, 'k'));
    const std::string fetch = "fetch(\"" + std::string(kReplyBase) + "\" + token";
    EXPECT_NE(script.find(fetch), std::string::npos);
    EXPECT_EQ(script.find(fetch, script.find(fetch) + 1), std::string::npos);  // one fetch for texts and frames alike
    EXPECT_EQ(script.find("@REPLY_BASE@"), std::string::npos);
}

}  // namespace
}  // namespace tarrow
