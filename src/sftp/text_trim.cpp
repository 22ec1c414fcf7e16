/*
 * Cuts Unicode white space from both ends of a UTF-8 text, one whole character at a time, and
 * returns the rest as a copy.
 */
#include "text_trim.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarrow {

std::string trim_white_space(std::string_view text) {
    const char* s = text.data();
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // ICU gives a negative value for malformed UTF-8; trimming stops there and the bytes are
        // kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Text that is all white space leaves begin at length, so this loop is skipped and the result
    // is empty.
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin),
                                   static_cast<std::size_t>(end - begin)));
}

}  // namespace tarrow
