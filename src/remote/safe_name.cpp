/*
 * Checks that a name is a single path component, with one generic error for server names and a
 * specific one for typed names.
 */
#include "safe_name.hpp"

#include <string>

namespace tarrow {

bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length keeps the NUL in the set; the literal alone would end after "/".
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Status check_entry_name(std::string_view name) {
    if (is_safe_entry_name(name)) return {};
    std::string shown;
    // Spelled out so the NUL stays visible in the message.
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return fail("Unsafe entry name from server: " + shown);
}

Status check_typed_name(std::string_view name) {
    if (name.empty()) return fail("A name cannot be empty");
    if (name == "." || name == "..") return fail("A name cannot be “.” or “..”");
    if (name.find('/') != std::string_view::npos) return fail("A name cannot contain “/”");
    if (name.find('\0') != std::string_view::npos) return fail("A name cannot contain a NUL character");
    return {};
}

}  // namespace tarrow
