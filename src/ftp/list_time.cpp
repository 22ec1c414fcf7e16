/*
 * Parses dates by a small strptime-like format and converts between calendar dates and Unix
 * seconds by integer arithmetic, with no time zone or locale setting consulted for the conversion.
 * parse_time eats the text from the front as it walks the format, and succeeds only if nothing is
 * left over and the date exists. unix_seconds does no checking of its own and expects such a
 * validated date. utc_year goes the other way, as far as the year.
 */
#include "list_time.hpp"

#include <array>
#include <cctype>

namespace tarrow::ftp {

namespace {
// Lower case, as starts_with_nocase requires; the first three letters of each also serve as its
// abbreviation.
constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only text is lowered, so word must already be lower case.
bool starts_with_nocase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// Up to `max` digits, at least `min`.
std::optional<int> number(std::string_view& text, int min, int max) {
    int value = 0, n = 0;
    // Stopping at max lets fields stand without separators: "20240102" under %Y%m%d splits into
    // 2024, 01 and 02. On failure text is left untouched.
    while (n < max && n < static_cast<int>(text.size()) && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    if (n < min) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs m from 1 to 12; parse_time tests the month before it calls this.
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}
}  // namespace

std::optional<CivilTime> parse_time(std::string_view text, std::string_view format) {
    CivilTime t;
    std::optional<int> hour12;
    std::optional<bool> pm;
    bool have_year = false, have_month = false, have_day = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char f = format[i];
        // A blank in the format matches any run of white space, even none, so "Jan  5" and "Jan 5"
        // read alike.
        if (f == ' ') {
            while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
            continue;
        }
        // Anything else must match exactly; a "%" that ends the format is such a literal too.
        if (f != '%' || i + 1 >= format.size()) {
            if (text.empty() || text.front() != f) return std::nullopt;
            text.remove_prefix(1);
            continue;
        }
        char conv = format[++i];
        std::optional<int> v;
        switch (conv) {
            case 'b': {
                bool found = false;
                for (std::size_t m = 0; m < kMonths.size() && !found; ++m) {
                    std::string_view full = kMonths[m];
                    // The full name is tried first, or "January" would leave "uary" behind and
                    // fail at the next field.
                    std::size_t len = starts_with_nocase(text, full) ? full.size()
                                      : starts_with_nocase(text, full.substr(0, 3)) ? 3
                                                                                    : 0;
                    if (len) {
                        t.month = static_cast<int>(m) + 1;
                        text.remove_prefix(len);
                        found = true;
                    }
                }
                if (!found) return std::nullopt;
                have_month = true;
                break;
            }
            case 'd':
                if (!(v = number(text, 1, 2))) return std::nullopt;
                t.day = *v;
                have_day = true;
                break;
            case 'm':
                if (!(v = number(text, 1, 2))) return std::nullopt;
                t.month = *v;
                have_month = true;
                break;
            case 'Y':
                if (!(v = number(text, 4, 4))) return std::nullopt;
                t.year = *v;
                have_year = true;
                break;
            case 'y':
                if (!(v = number(text, 2, 2))) return std::nullopt;
                // 68 becomes 2068 and 69 becomes 1969; parse_dos moves the latter on to 2069.
                t.year = *v < 69 ? 2000 + *v : 1900 + *v;
                have_year = true;
                break;
            case 'H':
                if (!(v = number(text, 1, 2)) || *v > 23) return std::nullopt;
                t.hour = *v;
                break;
            case 'I':
                if (!(v = number(text, 1, 2)) || *v < 1 || *v > 12) return std::nullopt;
                hour12 = *v;
                break;
            case 'M':
                if (!(v = number(text, 1, 2)) || *v > 59) return std::nullopt;
                t.minute = *v;
                break;
            case 'S':
                if (!(v = number(text, 1, 2)) || *v > 59) return std::nullopt;
                t.second = *v;
                break;
            case 'p':
                if (starts_with_nocase(text, "am")) pm = false;
                else if (starts_with_nocase(text, "pm")) pm = true;
                else return std::nullopt;
                text.remove_prefix(2);
                break;
            case '.':
                if (i + 1 >= format.size() || format[i + 1] != 'f') return std::nullopt;
                ++i;
                // The fraction is optional, but a point with no digit after it is an error.
                if (!text.empty() && text.front() == '.') {
                    text.remove_prefix(1);
                    std::uint32_t nanos = 0;
                    int digits = 0;
                    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
                        // Digits past the ninth are consumed but dropped, which keeps nanos below
                        // one billion and within 32 bits.
                        if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text.front() - '0');
                        ++digits;
                        text.remove_prefix(1);
                    }
                    if (digits == 0) return std::nullopt;
                    // Scales to nanoseconds: ".5" has one digit and is multiplied by ten eight
                    // times, giving 500000000.
                    for (int d = digits; d < 9; ++d) nanos *= 10;
                    t.nanos = nanos;
                }
                break;
            default:
                return std::nullopt;
        }
    }
    // The clock may be missing, the date may not.
    if (!text.empty() || !have_year || !have_month || !have_day) return std::nullopt;
    if (hour12) {
        if (!pm) return std::nullopt;
        // Settled after the loop, when both parts are known: 12 AM gives 0, 12 PM gives 12 and 3
        // PM gives 15.
        t.hour = *hour12 % 12 + (*pm ? 12 : 0);
    }
    // The day waits until here because its limit depends on month and year: 29 February passes in
    // 2024 and fails in 2023.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month))
        return std::nullopt;
    return t;
}

std::int64_t unix_seconds(const CivilTime& t) {
    // Days from the civil date (proleptic Gregorian), after H. Hinnant's well-known method.
    std::int64_t y = t.year - (t.month <= 2 ? 1 : 0);
    // C++ division rounds toward zero; subtracting 399 first makes it round down for negative
    // years.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    // Months count from March as 0 to February as 11, so a leap day falls at the year's end and
    // shifts no other month.
    std::int64_t mp = (t.month + 9) % 12;
    // The fraction gives the days before the month: 0 for March, 31 for April, 61 for May.
    std::int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the count at 1 January 1970. That date gives era 4
    // and doe 135080, so days is 0.
    std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

int utc_year(std::int64_t seconds) {
    // Rounds down as well, so one second before 1970 falls on day -1 and yields 1969.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    // The corrections take out the leap days before dividing, so the last day of the 400 years,
    // 146096, gives year 399 and not 400.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the one added: second 0
    // has y 1969 and m 1, which gives 1970.
    return static_cast<int>(m <= 2 ? y + 1 : y);
}

}  // namespace tarrow::ftp
