#pragma once
// Listing lines to listing entries. A LIST line is a Unix ls -l line, else a DOS line,
// else machine-listing facts; an MLSD line is facts only. No I/O, so it is tested and
// fuzzed on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote.hpp"

namespace tarrow::ftp {

// What the lines of a listing are: LIST's (any of the three forms) or MLSD's (facts).
enum class ListFormat : std::uint8_t { list, mlsd };

struct ListLine {
    EntryKind kind = EntryKind::file;
    std::string name;
    std::size_t name_at = 0;  // where the name begins in the line
    // Where a link leads, where the line tells (an empty target tells nothing), and
    // where that begins in the line.
    std::optional<std::string> link_target;
    std::size_t link_target_at = 0;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;  // since 1970; 0 stands for no time
    std::uint32_t nanos = 0;
    // False where the line fits more than one name (a link whose name or target holds
    // " -> "): such a line names no entry.
    bool name_exact = true;
    // A folder's own line or its parent's in a machine listing (type cdir, pdir).
    bool names_folder_itself = false;
};

// One line read in the three forms (LIST) or as facts (MLSD), or nothing when every form
// rejects it. `now` (Unix seconds) decides the year of Unix dates that carry a time instead.
std::optional<ListLine> parse_list_line(std::string_view line, std::int64_t now,
                                        ListFormat format = ListFormat::list);

// The entries of `lines` (without line ends) listed in `folder`, in line order; the
// folder and the lines are the bytes the server sent. A line is read in its repaired
// form, and its name named by its own bytes (name_entry). A line whose name cannot be
// known exactly (a rejected line, an ambiguous one, a name that is not a plain last
// component: is_safe_entry_name) yields nothing and is counted in `left_out`; the
// folder's own lines (".", "..", cdir, pdir) and a Unix listing's "total N" line are
// no entries and are not counted.
std::vector<ListEntry> ftp_list_entries(const std::string& folder, const std::vector<std::string>& lines,
                                        std::int64_t now, ListFormat format = ListFormat::list,
                                        std::size_t* left_out = nullptr);
std::vector<ListEntry> ftp_list_entries(const std::string& folder, const std::vector<std::string>& lines);

}  // namespace tarrow::ftp
