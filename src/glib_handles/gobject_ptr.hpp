#pragma once
// One owner for a GObject reference.
#include <glib-object.h>

#include <memory>

namespace tarrow {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tarrow
