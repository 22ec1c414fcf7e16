// Listing conversion: arbitrary listing data, split into lines as the client does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/list_line.hpp"
#include "remote/name_bytes.hpp"
#include "remote/safe_name.hpp"
#include "remote/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);  // the server's bytes, as the client keeps them
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // A fixed "now" keeps runs reproducible.
    auto entries = tarrow::ftp::ftp_list_entries("/base", lines, 1781524800);
    if (entries.size() > lines.size()) std::abort();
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
    }
    return 0;
}
