#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/runtime/runtime.hpp"
#include "lib/runtime/serial_lane.hpp"
#include "test_support.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;
using testing::TempDir;

// A gate the blocking steps wait behind until the test opens it.
struct Gate {
    std::promise<void> open_promise;
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
};

Task hold_blocking(Runtime& rt, std::shared_future<void> gate, std::atomic<int>& started, std::atomic<int>& finished) {
    auto step = run_blocking(rt, [gate, &started] {
        started.fetch_add(1);
        gate.wait();
    });
    auto done = co_await step;
    EXPECT_TRUE(done);
    finished.fetch_add(1);
}

TEST(Runtime, SlowBlockingStepsNeverHoldUpTheTaskPool) {
    FakeShell shell;
    TempDir dir;
    App app(shell, 2);  // two task-pool threads
    Gate gate;
    std::atomic<int> started{0}, finished{0};
    const int slow = 8;  // four times the task-pool threads
    for (int i = 0; i < slow; ++i) app.runtime().spawn(hold_blocking(app.runtime(), gate.opened, started, finished));
    while (started.load() < slow) std::this_thread::sleep_for(1ms);

    // A task command with its own blocking step still answers while all of them wait.
    auto made = testing::invoke(app, "local_mkdir", Json{{"path", dir.str("new")}}.dump(), std::chrono::seconds(10));
    ASSERT_TRUE(made.reply.has_value()) << "local_mkdir did not answer while the slow steps waited";
    EXPECT_TRUE(*made.reply);
    EXPECT_EQ(finished.load(), 0);

    gate.open();
    app.runtime().wait_idle();
    EXPECT_EQ(finished.load(), slow);
}

TEST(Runtime, BlockingPoolStopsGrowingAt512Threads) {
    Runtime rt(2);
    Gate gate;
    std::atomic<int> started{0}, finished{0};
    const int jobs = 600;
    for (int i = 0; i < jobs; ++i) rt.spawn(hold_blocking(rt, gate.opened, started, finished));
    while (started.load() < 512) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started.load(), 512);  // the rest wait for a free thread
    EXPECT_EQ(rt.blocking().thread_count(), 512u);
    gate.open();
    rt.wait_idle();
    EXPECT_EQ(finished.load(), jobs);
    EXPECT_EQ(rt.blocking().peak_thread_count(), 512u);
}

TEST(Runtime, IdleBlockingThreadsRetire) {
    BlockingPool pool(4, 20ms);
    std::latch done(4);
    for (int i = 0; i < 4; ++i) pool.submit([&] { done.count_down(); });
    done.wait();
    for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.thread_count(), 0u);
    // And a later job still finds a thread.
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// The pool trims the heap a second after it went quiet; a job that comes just then, while
// its one thread trims, is still run, by that thread (none is started for it).
TEST(Runtime, AJobComingAsTheQuietPoolTrimsRunsOnItsThread) {
    for (auto gap : {BlockingPool::kTrimAfterQuiet - 5ms, BlockingPool::kTrimAfterQuiet,
                     BlockingPool::kTrimAfterQuiet + 5ms}) {
        BlockingPool pool(4, 10s);
        std::promise<void> first, second;
        pool.submit([&] { first.set_value(); });
        ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
        std::this_thread::sleep_for(gap);
        pool.submit([&] { second.set_value(); });
        EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready) << gap.count() << " ms";
        EXPECT_EQ(pool.peak_thread_count(), 1u);
    }
}

Task throwing_step(Runtime& rt, std::promise<Status>& out) {
    auto step = run_blocking(rt, []() -> int { throw std::runtime_error("disk on fire"); });
    auto got = co_await step;
    out.set_value(got ? Status() : Status(fail(got.error())));
}

TEST(Runtime, AStepThatThrowsRejectsWithADescriptionAndTheRuntimeGoesOn) {
    Runtime rt(1);
    std::promise<Status> out;
    rt.spawn(throwing_step(rt, out));
    Status got = out.get_future().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "task failed on the blocking pool: disk on fire");

    std::promise<Status> again;
    rt.spawn(throwing_step(rt, again));
    EXPECT_FALSE(again.get_future().get());
}

Task fail_holding_sessions(App& app, std::promise<Status>& out) {
    auto step = run_blocking(app.runtime(), [&app] {
        auto sessions = app.state().sessions.lock();
        if (sessions) throw std::runtime_error("failed while holding the lock");
    });
    auto got = co_await step;
    out.set_value(got);
}

TEST(Runtime, AStepThatFailsInsideALockBreaksThatLockOnly) {
    FakeShell shell;
    App app(shell, 1);
    std::promise<Status> out;
    app.runtime().spawn(fail_holding_sessions(app, out));
    Status got = out.get_future().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "task failed on the blocking pool: failed while holding the lock");
    auto sessions = app.state().sessions.lock();
    ASSERT_FALSE(sessions);
    EXPECT_EQ(sessions.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(testing::error_of(testing::invoke(app, "cancel_transfer", R"({"id":1})")), "");
}

// The lane: jobs queued from one thread run one at a time in that order, off it; a job
// that throws ends only itself; the runtime's idle wait covers what is queued.
TEST(SerialLane, JobsRunOneAtATimeInOrderOffTheCaller) {
    Runtime runtime(2);
    SerialLane lane(runtime);
    const auto caller = std::this_thread::get_id();

    std::vector<int> order;  // written by one job at a time, read after wait_idle
    std::atomic<int> running{0}, most{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto job = [&](int n) {
        return [&, n] {
            most = std::max(most.load(), ++running);
            if (n == 0) released.wait();
            EXPECT_NE(std::this_thread::get_id(), caller);
            order.push_back(n);
            --running;
        };
    };
    lane.queue(job(0));  // held until every other job is handed in
    for (int n = 1; n < 50; ++n) {
        if (n == 25) lane.queue([] { throw std::runtime_error("a job that throws"); });
        lane.queue(job(n));
    }
    lane.queue([&] { order.push_back(50); });
    release.set_value();
    runtime.wait_idle();
    ASSERT_EQ(order.size(), 51u);
    for (int n = 0; n <= 50; ++n) EXPECT_EQ(order[n], n);
    EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace tarrow
