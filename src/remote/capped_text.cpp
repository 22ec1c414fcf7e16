/*
 * Cuts text by UTF-8 characters, not bytes.
 */
#include "capped_text.hpp"

namespace tarrow {

std::string_view quoted_prefix(std::string_view s) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls where character 1001
        // starts and never splits one.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == kQuotedChars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

std::string capped(std::string_view s) {
    std::string_view prefix = quoted_prefix(s);
    return prefix.size() < s.size() ? std::string(prefix) + "\u2026" : std::string(s);
}

}  // namespace tarrow
