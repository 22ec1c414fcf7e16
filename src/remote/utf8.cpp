#include "utf8.hpp"

namespace tarrow {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
    unsigned b0 = at(i);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) { bad = k; return 0; }
        unsigned b = at(i + k);
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) { bad = k; return 0; }
    }
    return need + 1;
}

namespace {

// Copies `bytes`, each maximal invalid subpart replaced by U+FFFD; `from(at, n, kept)`
// hears that the next n output bytes stand for input from `at` (kept as they were or not).
template <class From>
std::string repair(std::string_view bytes, std::size_t spare, From from) {
    std::string out;
    out.reserve(bytes.size() + spare);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence_length(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            from(i, n, true);
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            from(i, 3, false);
            i += bad;
        }
    }
    return out;
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
    return repair(bytes, 0, [](std::size_t, std::size_t, bool) {});
}

std::string repair_utf8(std::string_view bytes, std::vector<std::size_t>& origin) {
    origin.clear();
    origin.reserve(bytes.size() + 9);
    std::string out = repair(bytes, 8, [&](std::size_t at, std::size_t n, bool kept) {
        // A kept byte stands for itself; the three bytes of U+FFFD all for where it began.
        for (std::size_t k = 0; k < n; ++k) origin.push_back(kept ? at + k : at);
    });
    origin.push_back(bytes.size());
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence_length(bytes, i, bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

}  // namespace tarrow
