// The web view's hand-over text: ASCII only, and the same JSON value as the reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/ascii_json.hpp"

namespace tarrow {
namespace {

TEST(AsciiJson, SameValueInAsciiOnly) {
    const char* cases[] = {
        R"({"path":"/plain","entries":[]})",
        "{\"name\":\"\xC3\x84RGER 1\",\"size\":1}",                     // two-byte
        "[\"\xE2\x80\xAE\xD7\x90<b>&amp;</b>\",\"\xEF\xBF\xBD\"]",      // right-to-left mark, Hebrew, U+FFFD
        "{\"\xF0\x9F\x98\x80\":\"\xF4\x8F\xBF\xBF\"}",                  // beyond the first plane: surrogate pairs
        "[\"a\\\"\\\\\\n\\u0001\xC3\xA9\"]",                              // escapes already there stay
    };
    for (const char* text : cases) {
        std::string ascii = ascii_json(text);
        for (char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text;
        EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(text)) << text;
    }
    EXPECT_EQ(ascii_json(R"({"a":"b"})"), R"({"a":"b"})");
    EXPECT_EQ(ascii_json("\"\xC3\x84\xF0\x9F\x98\x80\""), "\"\\u00c4\\ud83d\\ude00\"");
}

}  // namespace
}  // namespace tarrow
