#include "ascii_json.hpp"

#include <algorithm>

namespace tarrow {

namespace {

void put_unit(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
}

}  // namespace

std::string ascii_json(std::string text) {
    auto first = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == text.end()) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    out.append(text.begin(), first);
    // Bytes above 0x7f stand only inside JSON strings, where an escape means the same.
    for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The lead byte tells the length, which holds for valid UTF-8 only. For C3 A9 the length
        // is 2, and 0x03 shifted by 6 plus 0x29 gives 0xe9.
        std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        unsigned code = lead & (length == 4 ? 0x07 : length == 3 ? 0x0f : 0x1f);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            put_unit(out, 0xd800 + (code >> 10));
            put_unit(out, 0xdc00 + (code & 0x3ff));
        } else {
            put_unit(out, code);
        }
    }
    return out;
}

}  // namespace tarrow
