/*
 * Checks how replies on an FTP control connection are read, and some helpers around them. The
 * reader tests send scripted bytes through a ReplyReader in slices of a chosen size; read_all
 * makes a new reader for each run, since a reader holds its partial reply between feeds, and
 * returns the result as an Outcome. The later tests call helpers for error texts, doubled 0xFF
 * bytes, passive-mode addresses and server names, and need no reader.
 */
#include <gtest/gtest.h>

#include "ftp/cert_policy.hpp"
#include "ftp/data_channel.hpp"
#include "ftp/ftp_error.hpp"
#include "ftp/ftp_reply.hpp"

using namespace tarrow::ftp;

namespace {

// How one run ended. The reply is filled in only when the step is done.
struct Outcome {
    ReplyReader::Step step;
    Reply reply;
    std::string error;
    std::size_t left = 0;  // bytes not taken
};

// Feeds `wire` in slices of `slice` bytes, as the network might hand them over.
Outcome read_all(std::string_view wire, std::size_t slice, bool closes = false) {
    ReplyReader reader;
    std::size_t at = 0;
    while (at < wire.size()) {
        std::size_t used = 0;
        auto step = reader.feed(wire.substr(at, std::min(slice, wire.size() - at)), used);
        // Advance by what the reader took, not by the slice, because a reply may end inside it.
        // The loop relies on a feed that asks for more having taken at least one byte.
        at += used;
        if (step == ReplyReader::Step::done) return {step, reader.take(), "", wire.size() - at};
        if (step == ReplyReader::Step::failed) return {step, {}, reader.error(), wire.size() - at};
    }
    if (closes) {
        auto step = reader.end_of_stream();
        return {step, {}, reader.error(), 0};
    }
    return {ReplyReader::Step::more, {}, "", 0};
}

TEST(ReplyReader, WholeRepliesInAnySlices) {
    struct Case {
        std::string wire;
        int code;
        std::string text;
        // Bytes after the reply that the reader must leave alone, such as the 4 of NEXT, even when
        // one slice holds both.
        std::size_t left;
    };
    const Case cases[] = {
        {"220 Ready\r\n", 220, "220 Ready\r\n", 0},
        {"220 Ready\n", 220, "220 Ready\n", 0},
        {"220-Welcome\r\n free text\r\n220-more\r\n220 Ready\r\nNEXT", 220,
         "220-Welcome\r\n free text\r\n220-more\r\n220 Ready\r\n", 4},
        // A final line with other digits decides the code.
        {"220-Hello\r\n230 done\r\n", 230, "220-Hello\r\n230 done\r\n", 0},
        // Short lines and lines of digits without a blank belong to the reply.
        {"211-x\r\nab\r\n211x\r\n211 end\r\n", 211, "211-x\r\nab\r\n211x\r\n211 end\r\n", 0},
        // Only a first line of three digits and a blank ends at once.
        {"257 \"/a\" created\r\n226 next\r\n", 257, "257 \"/a\" created\r\n", 10},
    };
    for (const Case& c : cases) {
        for (std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(c.wire + " slice " + std::to_string(slice));
            Outcome out = read_all(c.wire, slice);
            ASSERT_EQ(out.step, ReplyReader::Step::done) << out.error;
            EXPECT_EQ(out.reply.code, c.code);
            EXPECT_EQ(out.reply.text, c.text);
            EXPECT_EQ(out.left, c.left);
        }
    }
}

TEST(ReplyReader, MalformedAndCutReplies) {
    struct Case {
        std::string wire;
        bool closes;
        std::string error;
    };
    // The empty wire skips the feeding loop, so its error comes from end_of_stream alone. Cases
    // that do not close must fail while being fed; a reader that just waited would end as more.
    const Case cases[] = {
        {"22\r\n", false, "Response contains an invalid syntax"},
        {"220\n", false, "Response contains an invalid syntax"},  // four bytes: too short
        {"abc hello\r\n", false, "Response contains an invalid syntax"},
        {"", true, "Connection error: connection closed before the response"},
        {"220 no line end", true, "Connection error: connection closed before the response"},
        {"220-first\r\nsecond\r\n", true, "Connection error: connection closed during multiline response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        Outcome out = read_all(c.wire, 2, c.closes);
        EXPECT_EQ(out.step, ReplyReader::Step::failed);
        EXPECT_EQ(out.error, c.error);
    }
}

TEST(ReplyReader, CapsTheReplySize) {
    std::string line = "211-" + std::string(1000, 'x') + "\r\n";
    // Each line is 1006 bytes, so the loop stops after 261 of them, at 262566 bytes, past the cap
    // before the closing line is added.
    std::string wire;
    while (wire.size() <= kReplyCap) wire += line;
    wire += "211 end\r\n";
    Outcome out = read_all(wire, 65536);
    EXPECT_EQ(out.step, ReplyReader::Step::failed);
    EXPECT_EQ(out.error, "Connection error: the server sent a reply larger than 262144 bytes");

    // One endless line without a line end is cut off just the same.
    Outcome endless = read_all(std::string(kReplyCap + 1, '2'), 8192);
    EXPECT_EQ(endless.step, ReplyReader::Step::failed);

    // Exactly at the cap is still a reply.
    std::string exact = "211-";
    // 9 is the length of the closing line and 2 that of the line end after the filler; with the 4
    // bytes of the prefix the sum is the cap itself.
    exact += std::string(kReplyCap - exact.size() - 9 - 2, 'y') + "\r\n211 end\r\n";
    ASSERT_EQ(exact.size(), kReplyCap);
    EXPECT_EQ(read_all(exact, 4096).step, ReplyReader::Step::done);
}

TEST(ReplyText, UnexpectedReplyNamesKnownCodesOnly) {
    EXPECT_EQ(unexpected_reply({530, "530 Login incorrect.\r\n"}), "Invalid response: [530] 530 Login incorrect.\r\n");
    EXPECT_EQ(unexpected_reply({299, "299 odd\r\n"}), "Invalid response: [0] 299 odd\r\n");
    EXPECT_EQ(unexpected_reply({550, "550 \xFF\xFE\r\n"}), "Invalid response: [550] ");
    EXPECT_EQ(known_reply_code(110), 110);
    EXPECT_EQ(known_reply_code(553), 553);
    EXPECT_EQ(known_reply_code(554), 0);
}

TEST(ReplyText, IacHalving) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(halve_iac("a\xFF\xFF" "b"), "a\xFF" "b");
    // Pairs are halved from the left: the first two bytes become one and the unpaired third stays.
    EXPECT_EQ(halve_iac("\xFF\xFF\xFF"), "\xFF\xFF");
    EXPECT_EQ(halve_iac("\xFF\xFF\xFF\xFF"), "\xFF\xFF");
}

TEST(PasvReply, ReadsTheSixNumbers) {
    auto ok = parse_pasv_reply("227 Entering Passive Mode (127,0,0,2,195,80).\r\n");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->host[3], 2);
    // The port comes high byte first: 195 * 256 + 80 = 50000.
    EXPECT_EQ(ok->port, 195 * 256 + 80);
    for (std::string bad : {"227 no numbers\r\n", "227 (1,2,3,4,5)\r\n", "227 (1,2,3,4,5,6,7)\r\n",
                            "227 (1,2,3,4,5,x)\r\n", "227 (1,2,3,4,5,)\r\n"})
        EXPECT_EQ(parse_pasv_reply(bad).error(), "Response contains an invalid syntax") << bad;
    // There are six numbers, so the syntax holds, but 256 does not fit in a byte and gives an
    // address error instead.
    auto big = parse_pasv_reply("227 (1,2,3,4,5,256)\r\n");
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("Invalid address: ")) << big.error();
}

TEST(CertPolicy, ServerNames) {
    EXPECT_TRUE(is_dns_name("ftp.example.org"));
    EXPECT_TRUE(is_dns_name("localhost"));
    EXPECT_TRUE(is_dns_name("a-b.example."));
    for (std::string bad : {"", "exa mple.org", "a..b", "-a.org", "a/b", "[::1]", "host\n"})
        EXPECT_FALSE(is_dns_name(bad)) << bad;
    EXPECT_EQ(AcceptAnyCert::describe().rfind("AcceptAnyCert(", 0), 0u);
}

}  // namespace
