#include "text_trim.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tarrow {

namespace {
// Offset of the first character from `begin` on that is not White_Space; bytes that are
// not UTF-8 count as content.
int32_t start_of_content(const char* s, int32_t begin, int32_t length) {
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    return begin;
}

// Offset just past the last character after `begin` that is not White_Space.
int32_t end_of_content(const char* s, int32_t begin, int32_t length) {
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return end;
}

std::string slice(std::string_view text, int32_t begin, int32_t end) {
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}
}  // namespace

std::string trim_white_space(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = start_of_content(text.data(), 0, length);
    return slice(text, begin, end_of_content(text.data(), begin, length));
}

std::string trim_end_white_space(std::string_view text) {
    return slice(text, 0, end_of_content(text.data(), 0, static_cast<int32_t>(text.size())));
}

}  // namespace tarrow
