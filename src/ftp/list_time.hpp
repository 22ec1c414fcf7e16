#pragma once
// Reading the dates of listing lines with small strftime-like formats: a blank matches
// any run of white space (or none), %b %d %Y %y %m %H %I %M %S %p %.f as usual, and the
// whole text must be used. Times are UTC wall-clock times.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarrow::ftp {

struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanos = 0;
};

// A valid date and time, or nothing.
std::optional<CivilTime> parse_time(std::string_view text, std::string_view format);

// Seconds since 1970-01-01T00:00:00Z (negative before it).
std::int64_t unix_seconds(const CivilTime& t);

// The UTC calendar year of a Unix time.
int utc_year(std::int64_t seconds);

}  // namespace tarrow::ftp
