#pragma once
#include <string>

namespace tarrow {

// The system's text for an errno value in the form the user sees:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tarrow
