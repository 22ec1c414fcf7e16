#pragma once
#include <string>
#include <string_view>

namespace tarrow {

// The system's text for an errno value in the form the user sees:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// "{path}: {os_error_text(err)}", the path capped as quoted values are.
std::string path_error(std::string_view path, int err);

}  // namespace tarrow
