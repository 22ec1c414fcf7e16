/*
 * Drives run() from lib/startup.hpp with a scripted platform, so the start sequence is tested
 * without a window or a real event loop. Each test sets the fake's inputs, calls run(), then reads
 * back what the fake recorded and the status returned. The cases cover a full start, three start
 * failures that end with 101, and a hand-over to a copy already running.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "lib/commands/handle_invoke.hpp"
#include "lib/startup.hpp"
#include "test_support.hpp"

namespace tarrow {
namespace {

using testing::FakeShell;

// The first group of fields is input, set by a test before run(); the second group is filled in by
// the overrides and read once run() has returned.
class FakePlatform : public StartupPlatform {
public:
    bool context_throws = false;
    std::optional<std::string> build_error;
    int loop_status = 0;
    std::optional<int> handed_over;  // another copy runs on the data folder: this one's status

    bool context_built = false;
    std::size_t context_stack = 0;
    bool context_on_other_thread = false;
    bool app_built = false;
    bool blocking_off_caller = false;
    bool setup_ran = false;
    std::optional<bool> known_command;
    std::optional<bool> unknown_command;

    void build_context() override {
        // main_thread_ is taken when the fake is constructed, so the fake must be created on the
        // same thread that calls run().
        context_on_other_thread = std::this_thread::get_id() != main_thread_;
        pthread_attr_t attr;
        // Asks for the attributes of the thread that is running now, which gives its real stack
        // size. If the call fails, context_stack stays 0 and the size check in the first test
        // fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &context_stack);
            pthread_attr_destroy(&attr);
        }
        if (context_throws) throw std::runtime_error("context broke");
        context_built = true;
    }
    Status build_app(AppHooks hooks) override {
        if (build_error) return fail(*build_error);
        app_built = true;
        handler_ = std::move(hooks.handler);
        // The shell's own jobs run on the App's blocking pool, off the calling thread.
        std::promise<std::thread::id> ran;
        // The job borrows ran from this frame, and get() below blocks until the job has set it. A
        // job run inline would report the caller's own id and leave blocking_off_caller false.
        hooks.run_blocking([&ran] { ran.set_value(std::this_thread::get_id()); });
        blocking_off_caller = ran.get_future().get() != std::this_thread::get_id();
        return {};
    }
    std::optional<int> hand_over_to_running_copy() override { return handed_over; }
    int run_app(std::function<void()> setup) override {
        setup();
        setup_ran = true;
        // The handler's return value tells whether the command name was recognised; the replies
        // are dropped. The two names differ only in underscore against hyphen, so the second call
        // must be turned down.
        known_command = handler_(InvokeRequest{"local_join", R"({"dir":"/a","name":"b"})", [](Result<ReplyValue>) {}});
        unknown_command = handler_(InvokeRequest{"local-join", "{}", [](Result<ReplyValue>) {}});
        return loop_status;
    }
    ShellPort& port() override { return shell_; }

private:
    std::thread::id main_thread_ = std::this_thread::get_id();
    FakeShell shell_;
    std::function<bool(InvokeRequest)> handler_;
};

// Has the signature of pthread_create and, like it, returns the error number directly instead of
// setting errno. EAGAIN yields the "Resource temporarily unavailable" text expected below.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(Startup, RunsTheSequenceAndReturnsTheLoopStatus) {
    FakePlatform platform;
    platform.loop_status = 7;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(platform), 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(platform.context_built);
    EXPECT_TRUE(platform.context_on_other_thread);
    EXPECT_GE(platform.context_stack, 8u * 1024 * 1024);
    EXPECT_TRUE(platform.app_built);
    EXPECT_TRUE(platform.blocking_off_caller);
    EXPECT_TRUE(platform.setup_ran);
    // An optional that was never set equals neither true nor false, so both checks also fail if
    // run_app was not reached.
    EXPECT_EQ(platform.known_command, true);
    EXPECT_EQ(platform.unknown_command, false);
}

TEST(Startup, EachStartFailureWritesItsMessageAndGives101) {
    struct Case {
        const char* what;
        bool refuse_thread;
        bool context_throws;
        std::optional<std::string> build_error;
        std::string stderr_starts;
    };
    const Case cases[] = {
        {"thread refused", true, false, std::nullopt, "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
        {"context throws", false, true, std::nullopt, "the generated application context failed during creation\n"},
        {"app build fails", false, false, std::string("no display"), "error while running Tarrow FTP: no display\n"},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.context_throws = c.context_throws;
        platform.build_error = c.build_error;
        ::testing::internal::CaptureStderr();
        int status = c.refuse_thread ? run(platform, refuse_thread) : run(platform);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 101) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The thread case needs it, as its expected text stops before the end of the line.
        EXPECT_EQ(err.rfind(c.stderr_starts, 0), 0u) << c.what << ": " << err;
        EXPECT_FALSE(platform.setup_ran) << c.what;  // no window, no loop
        // The remaining case does reach build_app, which returns its error before setting
        // app_built.
        if (c.refuse_thread || c.context_throws) {
            EXPECT_FALSE(platform.app_built) << c.what;
        }
    }
}

// A launch that hands over to the copy already running on its data folder ends with the
// status the hand-over gives, without its loop and without the setup hook (which would
// copy files into the data folder the other copy writes).
TEST(Startup, AHandOverToTheRunningCopyEndsWithoutALoop) {
    // Neither handed-over status equals the loop status 7, so a result taken from the loop would
    // show up as a mismatch.
    for (int handed : {0, 1}) {
        FakePlatform platform;
        platform.handed_over = handed;
        platform.loop_status = 7;
        EXPECT_EQ(run(platform), handed);
        EXPECT_TRUE(platform.app_built);
        EXPECT_FALSE(platform.setup_ran);
    }
}

}  // namespace
}  // namespace tarrow
