#pragma once
// Values quoted in error texts: argument values, local paths. The text is for reading,
// and a value may be as long as the whole argument text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarrow {

// A quoted value shows at most this many characters, then "…".
inline constexpr std::size_t kQuotedChars = 1000;

// The first kQuotedChars characters of `s` (UTF-8; a byte that is not a continuation
// byte starts a character).
std::string_view quoted_prefix(std::string_view s);

// `s` itself, or its first kQuotedChars characters and "…".
std::string capped(std::string_view s);

}  // namespace tarrow
