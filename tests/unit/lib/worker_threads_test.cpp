// The App's transfer-worker threads: waited for when it goes away, but never for long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "lib/transfers/worker_threads.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

// Owned by the thread once it has started. The registry is shared, so it can outlive the
// WorkerThreads object, while done is a plain pointer whose flag must outlive the thread's store.
struct Body {
    std::shared_ptr<WorkerThreads::Registry> registry;
    std::shared_future<void> release;
    std::atomic<bool>* done;
};

void* run_body(void* arg) {
    std::unique_ptr<Body> body(static_cast<Body*>(arg));
    body->release.wait();
    body->done->store(true);
    // Copied out first, since the body is freed before the thread reports its end as its last
    // step.
    auto registry = body->registry;
    body.reset();
    registry->ended(::pthread_self());
    return nullptr;
}

int start(WorkerThreads& threads, std::shared_future<void> release, std::atomic<bool>& done) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    auto* body = new Body{threads.registry(), std::move(release), &done};
    int err = threads.start(&attr, run_body, body);
    pthread_attr_destroy(&attr);
    // No thread took the body over when the start failed, so it is still ours to free.
    if (err != 0) delete body;
    return err;
}

TEST(WorkerThreads, GoingAwayWaitsForThreadsThatAreEnding) {
    std::promise<void> go;
    std::atomic<bool> first{false}, second{false};
    {
        WorkerThreads threads;
        std::shared_future<void> release = go.get_future().share();
        ASSERT_EQ(start(threads, release, first), 0);
        ASSERT_EQ(start(threads, release, second), 0);
        // Releases the workers 50 ms later, when the destructor is normally already waiting; both
        // flags are true only if it waited for them.
        std::thread([&go] {
            std::this_thread::sleep_for(50ms);
            go.set_value();
        }).detach();
    }
    EXPECT_TRUE(first.load());
    EXPECT_TRUE(second.load());
}

TEST(WorkerThreads, AThreadStillBusyAfterTheGraceTimeIsLeftRunning) {
    std::promise<void> go;
    std::shared_future<void> release = go.get_future().share();
    std::atomic<bool> done{false};
    auto before = std::chrono::steady_clock::now();
    {
        // The promise is kept only after this block, so the destructor has to give up after its
        // 100 ms.
        WorkerThreads threads(100ms);
        ASSERT_EQ(start(threads, release, done), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(done.load());
    // It still reports its end, to a registry that outlived the App's list.
    go.set_value();
    // Polls for at most 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(done.load());
    // The flag is set before the registry call, so this leaves the thread time to finish
    // reporting.
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace tarrow
