#pragma once
// After a large reply's copies are freed, glibc keeps the free pages in its arenas for
// reuse, so the process would stay at its peak size; trimming hands them back.
#include <cstddef>

namespace tarrow {

inline constexpr std::size_t kTrimAfter = std::size_t(1) << 20;

// Trims the heap shortly after, on the main loop. Callable from any thread.
void trim_heap_soon();

}  // namespace tarrow
