#pragma once
#include <string>
#include <string_view>

namespace tarrow {

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD, one per maximal
// invalid subpart (the usual "lossy" conversion).
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tarrow
