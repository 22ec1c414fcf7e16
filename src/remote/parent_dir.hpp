#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// The remote folder above `path`, or none at the top.
std::optional<std::string> parent_dir(std::string_view path);

}  // namespace tarrow
