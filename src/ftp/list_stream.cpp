#include "list_stream.hpp"

namespace tarrow::ftp {

namespace {
// One line without its line end (LF, then one CR before it), as the server's bytes
// (ftp_list_entries names entries by them); blank lines go.
void keep_line(std::string_view line, std::vector<std::string>& lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
}
}  // namespace

ListStream::ListStream(std::string folder, std::int64_t now, std::size_t limit, ListFormat format)
    : folder_(std::move(folder)), now_(now), limit_(limit), format_(format) {}

bool ListStream::charge(std::size_t bytes) {
    charged_ += bytes;
    if (charged_ > limit_ && !over_) {
        over_ = true;
        // What was kept is of no use any more: it goes at once.
        entries_ = {};
        partial_ = std::string();
    }
    return !over_;
}

bool ListStream::feed(std::string_view bytes) {
    if (over_) return false;
    // Counting the bytes themselves stops a stream of lines that make no entry, and one
    // line that never ends, as surely as one of many entries.
    if (!charge(bytes.size())) return false;
    std::vector<std::string> lines;
    // Only the new bytes are searched: a long partial line is not scanned again per read.
    std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
        partial_.append(bytes);
        return true;
    }
    partial_.append(bytes.substr(0, lf));
    keep_line(partial_, lines);
    partial_.clear();
    std::size_t start = lf + 1;
    for (; (lf = bytes.find('\n', start)) != std::string_view::npos; start = lf + 1)
        keep_line(bytes.substr(start, lf - start), lines);
    partial_.assign(bytes.substr(start));
    // A long line's buffer is not kept for the short ones after it.
    if (partial_.capacity() > 65536) partial_.shrink_to_fit();
    return add_lines(lines);
}

bool ListStream::end() {
    if (over_) return false;
    std::vector<std::string> lines;
    keep_line(partial_, lines);
    partial_ = std::string();
    return add_lines(lines);
}

bool ListStream::add_lines(std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    for (ListEntry& entry : ftp_list_entries(folder_, lines, now_, format_, &left_out_)) {
        // An entry keeps its name and its whole path: a long folder name is paid for once
        // per entry, so a short line cannot stand for a large entry.
        const std::size_t target = entry.link_target ? entry.link_target->size() : 0;
        if (!charge(sizeof(ListEntry) + entry.name.size() + entry.path.size() + target)) return false;
        entries_.push_back(std::move(entry));
    }
    return true;
}

}  // namespace tarrow::ftp
