/*
 * Answers whether a window may call a shell operation: a matching denied entry wins over an
 * allowed one, and an operation with no entry is refused.
 */
#include "access_list.hpp"

#include <fnmatch.h>

namespace tarrow {

namespace {
bool matches(const Grant& grant, std::string_view window_label, bool local) {
    if (grant.local_only && !local) return false;
    // fnmatch needs a terminated string, which a string_view does not promise. With flags 0, `*`
    // also matches a slash.
    std::string label(window_label);
    return fnmatch(grant.window_pattern.c_str(), label.c_str(), 0) == 0;
}
}  // namespace

bool AccessList::allows(std::string_view operation, std::string_view window_label, bool local) const {
    if (auto it = denied.find(operation); it != denied.end() && matches(it->second, window_label, local)) return false;
    auto it = allowed.find(operation);
    return it != allowed.end() && matches(it->second, window_label, local);
}

}  // namespace tarrow
