#include "heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

namespace tarrow {

void trim_heap_soon() {
    // Late enough that the copies the web view made of the reply are gone too.
    constexpr guint kDelayMs = 500;
    g_timeout_add(kDelayMs, [](gpointer) {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

}  // namespace tarrow
