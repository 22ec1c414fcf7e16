#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD, one per maximal
// invalid subpart (the usual "lossy" conversion).
std::string repair_utf8(std::string_view bytes);
// The same, telling for every byte of the result (and for its end) where in `bytes` it
// came from: a U+FFFD's three bytes come from the start of what it replaced.
std::string repair_utf8(std::string_view bytes, std::vector<std::size_t>& origin);

bool is_valid_utf8(std::string_view bytes);

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the length of
// the maximal invalid subpart there (what repair_utf8 replaces by one U+FFFD).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad);

}  // namespace tarrow
