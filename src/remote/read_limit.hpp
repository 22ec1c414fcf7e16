#pragma once
// The most any one reader takes in from outside in one piece: an argument object, the
// site list file, a server's listing. Far beyond anything real, and small enough that
// reading it cannot exhaust memory.
#include <cstddef>
#include <string_view>

namespace tarrow {

inline constexpr std::size_t kReadLimit = std::size_t{64} << 20;
// "64 MiB", for the texts that refuse a larger piece.
inline constexpr std::string_view kReadLimitText = "64 MiB";

}  // namespace tarrow
