#pragma once
// Names from a listing are data: one that could name another folder is refused
// before it becomes part of a path we act on.
#include <string_view>

#include "result.hpp"

namespace tarrow {

// True when `name` is a plain last component: not empty, not "." or "..", and free
// of "/" and NUL. Both listings keep only such names; "\" is an ordinary character
// here, since child paths are joined with "/" on both sides.
bool is_safe_entry_name(std::string_view name);

// is_safe_entry_name as a Status with the text "Unsafe entry name from server: {name}".
Status check_entry_name(std::string_view name);

// A name the user typed for an entry of the folder in view (a new folder, a new name):
// refused with a text that says why when it is empty, "." or "..", or holds "/" or NUL,
// since each would name another folder or another entry than the one meant.
Status check_typed_name(std::string_view name);

}  // namespace tarrow
