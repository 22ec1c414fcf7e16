#pragma once
#include <string>
#include <string_view>

namespace tarrow {

// Drops Unicode white space (the White_Space property) from both ends.
std::string trim_white_space(std::string_view text);

// Drops Unicode white space from the end only.
std::string trim_end_white_space(std::string_view text);

}  // namespace tarrow
