#pragma once
// The server-data patterns are written with \s for white space. RE2's \s leaves out the
// vertical tab, which the listing dates (and so the lines around them) count as white
// space; every \s is widened to the full set before the pattern is compiled.
#include <string>
#include <string_view>

namespace tarrow::ftp {

inline std::string with_white_space(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') out += "[\\t\\n\\v\\f\\r ]";
            else out.append(pattern.substr(i, 2));
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace tarrow::ftp
