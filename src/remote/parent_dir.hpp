#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// The remote folder above `path`, or none at the top.
std::optional<std::string> parent_dir(std::string_view path);

// The last component of a remote path: what follows its last "/" (trailing ones aside).
std::string_view last_component(std::string_view path);

}  // namespace tarrow
