#pragma once
// LIST lines to listing entries: a Unix ls -l line, else a DOS line, else machine-listing
// facts. No I/O, so it is tested and fuzzed on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote.hpp"

namespace tarrow::ftp {

struct ListLine {
    EntryKind kind = EntryKind::file;
    std::string name;
    std::size_t name_at = 0;  // where the name begins in the line
    std::optional<std::string> link_target;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;  // since 1970; 0 stands for no time
    std::uint32_t nanos = 0;
};

// One line read in the three forms, or nothing when every form rejects it.
// `now` (Unix seconds) decides the year of Unix dates that carry a time instead.
std::optional<ListLine> parse_list_line(std::string_view line, std::int64_t now);

// The entries of `lines` (without line ends) listed in `folder`, in line order; the
// folder and the lines are the bytes the server sent. A line is read in its repaired
// form, and its name named by its own bytes (name_entry). Lines that are rejected, and
// names that are not a plain last component (is_safe_entry_name), yield nothing.
std::vector<ListEntry> ftp_list_entries(const std::string& folder, const std::vector<std::string>& lines,
                                        std::int64_t now);
std::vector<ListEntry> ftp_list_entries(const std::string& folder, const std::vector<std::string>& lines);

}  // namespace tarrow::ftp
