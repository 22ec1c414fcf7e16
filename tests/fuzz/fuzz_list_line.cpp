// Listing conversion: arbitrary listing data, taken in reads of varying sizes as the
// client takes it from the data connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/list_stream.hpp"
#include "remote/name_bytes.hpp"
#include "remote/safe_name.hpp"
#include "remote/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size, so line ends fall on every side of a read's
    // edge, and a bound that is reached or one that is not.
    std::size_t step = data[0] % 16 + 1;
    std::size_t limit = data[0] & 0x80 ? 2048 : tarrow::kReadLimit;
    // And whether the lines are LIST's or MLSD's.
    const auto format = data[0] & 0x40 ? tarrow::ftp::ListFormat::mlsd : tarrow::ftp::ListFormat::list;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A fixed "now" keeps runs reproducible.
    tarrow::ftp::ListStream stream("/base", 1781524800, limit, format);
    bool within = true;
    for (std::size_t at = 0; within && at < text.size(); at += step) within = stream.feed(text.substr(at, step));
    if (within) within = stream.end();
    auto entries = stream.take_entries();
    if (!within && !entries.empty()) std::abort();
    if (within == (stream.charged() > limit)) std::abort();
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (entries.size() + stream.left_out() > lines) std::abort();
    // A name is the whole rest of its line after one blank (white space in LIST's Unix
    // and DOS forms): nothing of it is trimmed, so it is never another entry's name.
    auto named_by_a_line = [&](const tarrow::ListEntry& e, const std::string& bytes) {
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start = end + 1;
            if (e.kind == tarrow::EntryKind::link && format == tarrow::ftp::ListFormat::list) {
                std::size_t at = line.find(bytes + " -> ");
                if (at != std::string_view::npos && at > 0) return true;
            }
            if (line.size() <= bytes.size() || !line.ends_with(bytes)) continue;
            const char before = line[line.size() - bytes.size() - 1];
            if (format == tarrow::ftp::ListFormat::mlsd) {
                if (before == ' ' && line.find(' ') == line.size() - bytes.size() - 1) return true;
            } else if (before == ' ' || (before >= '\t' && before <= '\r')) {
                return true;
            }
        }
        return false;
    };
    for (const auto& e : entries) {
        if (e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos ||
            e.name.find('\0') != std::string::npos)
            std::abort();
        // The name is shown repaired; the path stands for the name's own bytes, which are
        // one plain entry of the folder, and is the repaired text only when nothing was repaired.
        const std::string bytes = tarrow::entry_system_name(e);
        if (!tarrow::is_safe_entry_name(bytes) || tarrow::repair_utf8(bytes) != e.name) std::abort();
        if (!tarrow::is_valid_utf8(e.name) || !tarrow::is_valid_utf8(e.path)) std::abort();
        if (e.path != tarrow::marked_path("/base/" + bytes)) std::abort();
        if (e.name_repaired == (e.path == "/base/" + e.name)) std::abort();
        if (e.modified && *e.modified <= 0) std::abort();
        if (!named_by_a_line(e, bytes)) std::abort();
        // A target is a link's, never empty, and the server's own bytes.
        if (e.link_target && (e.kind != tarrow::EntryKind::link || e.link_target->empty() ||
                              text.find(*e.link_target) == std::string_view::npos))
            std::abort();
    }
    return 0;
}
