/*
 * Converts between raw name bytes and text that is valid UTF-8. name_entry chooses the form and
 * records the choice in name_repaired; entry_system_path and entry_system_name rely on that flag
 * to know whether path needs decoding, so the flag and the path must be set together.
 */
#include "name_bytes.hpp"

#include "utf8.hpp"

namespace tarrow {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Accepts just the lower-case digits kHex writes; -1 tells system_path that this is no mark.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string marked_path(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        // A length of 0 means `bad` bytes at i are invalid; bad must then be at least 1, or the
        // loop would not advance.
        if (std::size_t n = utf8_sequence_length(bytes, i, bad)) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        for (std::size_t k = 0; k < bad; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            // Byte 0xE9 becomes NUL, 'e', '9': the high half is 14, the low half 9.
            out += '\0';
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
        i += bad;
    }
    return out;
}

std::string system_path(std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The size test keeps both digits in range, and a NUL without two digits is copied
        // unchanged. 'e' and '9' give 14 * 16 + 9 = 233, which is 0xE9 again.
        if (text[i] == '\0' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void name_entry(ListEntry& entry, std::string_view folder, std::string_view name) {
    std::string bytes = entry_path(std::string(folder), std::string(name));
    if (is_valid_utf8(bytes)) {
        entry.name = std::string(name);
        entry.path = std::move(bytes);
        entry.name_repaired = false;
        return;
    }
    entry.name = repair_utf8(name);
    entry.path = marked_path(bytes);
    entry.name_repaired = true;
}

std::string entry_system_path(const ListEntry& entry) {
    return entry.name_repaired ? system_path(entry.path) : entry.path;
}

std::string entry_system_name(const ListEntry& entry) {
    if (!entry.name_repaired) return entry.name;
    // The repaired name has lost its original bytes, so the name is cut from the decoded path.
    std::string path = system_path(entry.path);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tarrow
