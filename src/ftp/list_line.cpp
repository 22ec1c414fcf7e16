/*
 * Reads directory listing lines by trying whole-line forms in turn, the first that accepts
 * winning, and builds entries from the results. Each parser returns a ListLine or nothing, and
 * records where the name and link target begin in the line it was given. ftp_list_entries relies
 * on those offsets to go back to the server's own bytes when it had to parse a repaired copy.
 * Times pass through parse_time and set_time, and lines that yield no certain name are counted
 * rather than reported as errors.
 */
#include "list_line.hpp"

#include <re2/re2.h>

#include <cctype>
#include <charconv>
#include <chrono>

#include "list_time.hpp"
#include "remote/name_bytes.hpp"
#include "remote/safe_name.hpp"
#include "remote/utf8.hpp"
#include "white_space_pattern.hpp"

namespace tarrow::ftp {

namespace {
// How far ahead of now a yearless date may lie before it is taken as last year's.
constexpr std::int64_t kFutureSlack = 15552000;  // 180 days

// Compiled on the first call and then shared. Exactly one white space character separates the date
// from the name, so further blanks belong to the name.
const RE2& unix_pattern() {
    static const RE2 re(
        with_white_space(
            R"(^([\-ld])([\-rwxsStT]{9})\s+(\d+)\s+([^ ]+)\s+([^ ]+)\s+(\d+)\s+([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4}))\s(.+)$)"));
    return re;
}

// The line of a Unix listing that sums up the blocks the folder takes.
const RE2& total_pattern() {
    static const RE2 re(with_white_space(R"(^total\s+\d+$)"));
    return re;
}

// Both <DIR> and the size may be missing as far as the pattern goes; parse_dos rejects a line that
// has neither, since an empty size does not parse.
const RE2& dos_pattern() {
    static const RE2 re(with_white_space(
        R"(^(\d{2}\-\d{2}\-\d{2}\s+\d{2}:\d{2}\s*[AP]M)\s+(<DIR>)?([\d,]*)\s+(.+)$)"));
    return re;
}

// Views only, no copy: matched groups point into the caller's line, which is what makes the offset
// subtractions in the parsers valid.
re2::StringPiece as_re2(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

// The whole text must be digits and fit 64 bits: "12x" stops early and 18446744073709551616
// overflows, and both give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Leaves the line's time as it was when the date is too early, so a caller that may already have
// set one clears it first.
void set_time(ListLine& out, const CivilTime& t) {
    std::int64_t secs = unix_seconds(t);
    if (secs < 0) return;  // before 1970: no time
    out.seconds = secs;
    out.nanos = t.nanos;
}

std::optional<ListLine> parse_unix(std::string_view line, std::int64_t now) {
    re2::StringPiece g[8];
    // Groups 1 to 4 must match for the line to count as this form, but their text is not used.
    if (!RE2::FullMatch(as_re2(line), unix_pattern(), &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]))
        return std::nullopt;
    std::string_view type = view(g[0]), size_text = view(g[5]), date = view(g[6]), name = view(g[7]);
    ListLine out;
    out.kind = type == "d" ? EntryKind::dir : type == "l" ? EntryKind::link : EntryKind::file;
    auto size = parse_u64(size_text);
    if (!size) return std::nullopt;
    out.size = *size;

    date = trim_ascii(date);
    // A date with a clock time fails here, since %Y needs four digits in a row and "12:30" has two
    // before the colon.
    if (auto day = parse_time(date, "%b %d %Y")) {
        set_time(out, *day);
    } else {
        // The year is joined to the text before parsing because parse_time insists on one and
        // checks the day against it.
        auto with_year = [&](int year) {
            return parse_time(std::string(date) + " " + std::to_string(year), "%b %d %H:%M %Y");
        };
        int year = utc_year(now);
        auto t = with_year(year);
        if (!t) return std::nullopt;
        // With now at 10 January 2024, "Dec 20 08:00" would first be 345 days ahead, past the
        // slack, and becomes December 2023. "Mar 1 08:00" is about 51 days ahead and stays in
        // 2024.
        if (unix_seconds(*t) > now + kFutureSlack) {
            t = with_year(year - 1);
            if (!t) return std::nullopt;
        }
        set_time(out, *t);
    }

    if (out.kind == EntryKind::link) {
        // In "current -> releases/42" the name is "current" and the target "releases/42". Only
        // links are split, so a plain file may have an arrow in its name.
        std::size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) {
            std::string_view target = name.substr(arrow + 4);
            // A second arrow may belong to the name or to the target: which is unknown.
            out.name_exact = target.find(" -> ") == std::string_view::npos;
            // For "a -> b -> c" this keeps "b", but name_exact is already false and
            // ftp_list_entries drops the line.
            target = target.substr(0, target.find(" -> "));
            if (!target.empty()) {
                out.link_target = std::string(target);
                // Taken from the view's address, so target must still point into line here and not
                // into a copy.
                out.link_target_at = static_cast<std::size_t>(target.data() - line.data());
            }
            name = name.substr(0, arrow);
        }
    }
    out.name = std::string(name);
    out.name_at = static_cast<std::size_t>(name.data() - line.data());
    return out;
}

std::optional<ListLine> parse_dos(std::string_view line) {
    re2::StringPiece g[4];
    if (!RE2::FullMatch(as_re2(line), dos_pattern(), &g[0], &g[1], &g[2], &g[3])) return std::nullopt;
    std::string_view when = view(g[0]), dir = view(g[1]), size_text = view(g[2]), name = view(g[3]);
    auto t = parse_time(when, "%m-%d-%y %I:%M%p");
    if (!t) t = parse_time(when, "%m-%d-%y %I:%M %p");
    if (!t) return std::nullopt;
    // Two-digit years up to 69 mean this century here.
    if (t->year == 1969) t->year = 2069;
    ListLine out;
    if (!dir.empty()) {
        out.kind = EntryKind::dir;
    } else {
        // Thousands separators go before parsing: "1,234,567" becomes 1234567.
        std::string digits;
        for (char c : size_text)
            if (c != ',') digits += c;
        auto size = parse_u64(digits);
        if (!size) return std::nullopt;
        out.size = *size;
    }
    set_time(out, *t);
    out.name = std::string(name);
    out.name_at = static_cast<std::size_t>(name.data() - line.data());
    return out;
}

// Facts, one blank, the name: "type=file;size=3; a b". The facts hold no blank and each
// ends with ";", so the first blank ends them and everything after it is the name, its
// own blanks included. Without facts (MLSD only) the line is the blank and the name.
std::optional<ListLine> parse_facts(std::string_view line, ListFormat format) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view facts = line.substr(0, blank);
    std::string_view name = line.substr(blank + 1);
    // A LIST line must have facts, or any text after a leading blank would pass as a name. In MLSD
    // that same shape is a valid entry without facts.
    if (facts.empty() ? format == ListFormat::list : facts.back() != ';') return std::nullopt;
    ListLine out;
    while (!facts.empty()) {
        std::size_t semi = facts.find(';');
        std::string_view slice = facts.substr(0, semi);
        // The closing ";" leaves an empty remainder, which ends the loop. An empty piece, as in
        // "size=3;;", has no "=" and rejects the line.
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        std::size_t eq = slice.find('=');
        // A piece that is no fact: the line is not facts.
        if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
        // Names are compared in lower case; a fact that no branch below knows is skipped without
        // rejecting the line.
        std::string fact = lower_ascii(slice.substr(0, eq));
        std::string_view value = slice.substr(eq + 1);
        // Cuts at a second "=", so "OS.unix=symlink" shrinks to "OS.unix". The link forms are
        // therefore tested on the uncut text in whole.
        value = value.substr(0, value.find('='));
        if (fact == "type") {
            std::string v = lower_ascii(value);
            // ProFTPD and pure-ftpd name links "OS.unix=symlink" and "OS.unix=slink:{target}".
            const std::string whole = lower_ascii(slice.substr(eq + 1));
            if (whole == "os.unix=symlink" || whole.starts_with("os.unix=slink")) v = "link";
            // "slink:" is followed by the target, where the server tells it.
            constexpr std::string_view kSlink = "os.unix=slink:";
            if (whole.starts_with(kSlink) && whole.size() > kSlink.size()) {
                // Cut from slice and not from whole, which is lowered: the target keeps its case
                // and its place in line.
                std::string_view target = slice.substr(eq + 1 + kSlink.size());
                out.link_target = std::string(target);
                out.link_target_at = static_cast<std::size_t>(target.data() - line.data());
            }
            if (v == "file") out.kind = EntryKind::file;
            else if (v == "dir" || v == "cdir" || v == "pdir") out.kind = EntryKind::dir;
            else if (v == "link") out.kind = EntryKind::link;
            else return std::nullopt;
            // Both kinds are folders, but this flag makes ftp_list_entries pass over them.
            out.names_folder_itself = v == "cdir" || v == "pdir";
        } else if (fact == "size") {
            std::string_view digits = value;
            // std::from_chars accepts no plus sign.
            if (digits.starts_with('+')) digits.remove_prefix(1);
            auto size = parse_u64(digits);
            if (!size) return std::nullopt;
            out.size = *size;
        } else if (fact == "modify") {
            std::size_t point = value.find('.');
            std::string_view whole = value.substr(0, point);
            if (whole.empty()) return std::nullopt;
            for (char c : whole)
                if (c < '0' || c > '9') return std::nullopt;
            std::string text(whole);
            // The point and at most nine digits, as many as nanoseconds can hold.
            if (point != std::string_view::npos) text += std::string(value.substr(point, 10));
            auto t = parse_time(text, "%Y%m%d%H%M%S%.f");
            if (!t) return std::nullopt;
            // If the fact appears twice the last one counts, even when set_time then stores
            // nothing because the date is before 1970.
            out.seconds = 0;
            out.nanos = 0;
            set_time(out, *t);
        } else if (fact == "unix.mode") {
            // Checked only, not stored: a value other than three or four octal digits rejects the
            // line.
            if (value.size() < 3 || value.size() > 4) return std::nullopt;
            for (char c : value)
                if (c < '0' || c > '7') return std::nullopt;
        }
    }
    out.name = std::string(name);
    out.name_at = static_cast<std::size_t>(name.data() - line.data());
    return out;
}

}  // namespace

// The order matters for LIST: facts come last because they demand the least of a line.
std::optional<ListLine> parse_list_line(std::string_view line, std::int64_t now, ListFormat format) {
    if (format == ListFormat::mlsd) return parse_facts(line, format);
    if (auto unix_line = parse_unix(line, now)) return unix_line;
    if (auto dos_line = parse_dos(line)) return dos_line;
    return parse_facts(line, format);
}

std::vector<ListEntry> ftp_list_entries(const std::string& folder, const std::vector<std::string>& lines,
                                        std::int64_t now, ListFormat format, std::size_t* left_out) {
    std::vector<ListEntry> entries;
    std::vector<std::size_t> origin;
    std::size_t unread = 0;
    for (const std::string& raw : lines) {
        // Skipped up front, since the parsers would reject it and it would count as unread.
        if (format == ListFormat::list && RE2::FullMatch(as_re2(raw), total_pattern())) continue;
        // The forms are read as text; the name is then taken from the same place in the
        // line's bytes, so that a repaired name never stands for another entry.
        const bool valid = is_valid_utf8(raw);
        // From here origin maps an offset in the repaired line to one in raw. It is also read just
        // past a name's end, so it needs an element for the repaired line's full length.
        const std::string repaired = valid ? std::string() : repair_utf8(raw, origin);
        const std::string& line = valid ? raw : repaired;
        auto parsed = parse_list_line(line, now, format);
        // Tested before the unread count, so a folder's own line does not make the listing look
        // incomplete.
        if (parsed && parsed->names_folder_itself) continue;
        if (!parsed || !parsed->name_exact) {
            ++unread;
            continue;
        }
        std::string_view name = parsed->name;
        if (!valid) {
            // Both ends are mapped separately because the name's length can differ between the two
            // forms.
            const std::size_t begin = origin[parsed->name_at];
            name = std::string_view(raw).substr(begin, origin[parsed->name_at + parsed->name.size()] - begin);
        }
        if (name == "." || name == "..") continue;
        // Judged on the server's bytes, the ones the entry will carry, not on the repaired text.
        if (!is_safe_entry_name(name)) {
            ++unread;
            continue;
        }
        ListEntry entry;
        name_entry(entry, folder, name);
        entry.kind = parsed->kind;
        entry.size = parsed->size;
        if (parsed->link_target && parsed->kind == EntryKind::link) {
            // Like the name, the target is the server's own bytes.
            std::string_view target = *parsed->link_target;
            if (!valid) {
                const std::size_t at = parsed->link_target_at;
                target = std::string_view(raw).substr(origin[at], origin[at + target.size()] - origin[at]);
            }
            entry.link_target = std::string(target);
        }
        // Milliseconds: 1700000000 seconds and 123456789 nanoseconds give 1700000000123. Without a
        // time, modified is left unset.
        if (parsed->seconds != 0)
            entry.modified = parsed->seconds * 1000 + static_cast<std::int64_t>(parsed->nanos / 1000000);
        entries.push_back(std::move(entry));
    }
    // Added, not assigned: ListStream passes the same counter for every batch of lines.
    if (left_out) *left_out += unread;
    return entries;
}

std::vector<ListEntry> ftp_list_entries(const std::string& folder, const std::vector<std::string>& lines) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return ftp_list_entries(folder, lines, now);
}

}  // namespace tarrow::ftp
