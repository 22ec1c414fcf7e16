#include "lib/startup.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>

#include "lib/app.hpp"
#include "lib/commands/handle_invoke.hpp"
#include "lib/sites/legacy_data.hpp"

namespace tarrow {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

struct ContextJob {
    StartupPlatform* platform;
    bool failed = false;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->platform->build_context();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// Step 6: the context is built on a thread of its own with an 8 MiB stack.
int build_context_on_thread(StartupPlatform& platform, ThreadCreateFn create_thread) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    ContextJob job{&platform};
    pthread_t thread;
    int rc = create_thread(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
        return 101;
    }
    pthread_setname_np(thread, "gen-context");
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fputs("the generated application context failed during creation\n", stderr);
        return 101;
    }
    return 0;
}

}  // namespace

int run(StartupPlatform& platform) { return run(platform, pthread_create); }

int run(StartupPlatform& platform, ThreadCreateFn create_thread) {
    App app(platform.port());
    if (int status = build_context_on_thread(platform, create_thread)) return status;
    AppHooks hooks{[&app](InvokeRequest request) { return handle_invoke(app.commands(), std::move(request)); },
                   [&app](std::function<void()> job) { app.runtime().blocking().submit(std::move(job)); }};
    Status built = platform.build_app(std::move(hooks));
    if (!built) {
        std::fprintf(stderr, "error while running Tarrow FTP: %s\n", built.error().c_str());
        return 101;
    }
    if (auto handed = platform.hand_over_to_running_copy()) return *handed;
    // Once the loop is ready, on its thread: data an earlier version left is moved over.
    int status = platform.run_app([&app] { migrate_legacy_data(app.shell()); });
    // The loop's status is the process's, within one grace period: what still runs then
    // ends with the process, whose exit must not wait for it or destroy what it uses.
    if (!app.wind_down()) std::_Exit(status);
    return status;
}

}  // namespace tarrow
