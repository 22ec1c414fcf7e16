/*
 * Splits slash-separated paths purely as text, ignoring trailing slashes.
 */
#include "parent_dir.hpp"

namespace tarrow {

std::optional<std::string> parent_dir(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // For "/a" the cut below would give an empty string.
    if (slash == 0) return std::string("/");
    return std::string(path.substr(0, slash));
}

// Returns a view into the caller's text; "/" gives an empty one.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tarrow
