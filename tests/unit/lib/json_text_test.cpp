/*
 * Checks that a string holding the byte 0xFF is written without a throw, as U+FFFD inside compact
 * JSON text.
 */
#include <gtest/gtest.h>

#include "lib/shell_port.hpp"

namespace tarrow {
namespace {

TEST(JsonText, CompactAndInvalidUtf8BecomesReplacementCharacter) {
    Json value = Json::object();
    value["name"] = std::string("a\xFF" "b");
    value["size"] = 3;
    std::string text;
    ASSERT_NO_THROW(text = json_text(value));
    EXPECT_EQ(text, "{\"name\":\"a\xEF\xBF\xBD" "b\",\"size\":3}");
}

}  // namespace
}  // namespace tarrow
