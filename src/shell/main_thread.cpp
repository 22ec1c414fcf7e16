/*
 * Queues work as one-shot GLib idle sources, each owning its work on the heap together with a
 * share of the open flag.
 */
#include "main_thread.hpp"

#include <glib.h>

namespace tarrow {

namespace {
struct Posted {
    std::shared_ptr<std::atomic<bool>> open;
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    // Read when the source runs, so close() also stops work that is already queued.
    if (posted->open->load()) posted->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }
}  // namespace

void MainThread::post(std::function<void()> work) const {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{open_, std::move(work)}, free_posted);
}

}  // namespace tarrow
