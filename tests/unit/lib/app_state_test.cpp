/*
 * Exercises the state that commands share: an id counter, and two maps that are each reached
 * through their own lock. A lock call gives either a guard or an error text, and find_session
 * passes that error on to its caller. The last test stands apart and checks a process-wide startup
 * setting for writes to closed pipes and sockets.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/sessions/find_session.hpp"
#include "lib/startup.hpp"

namespace tarrow {
namespace {

TEST(AppState, StartsEmptyAndNumbersFromOneWithOneSharedCounter) {
    AppState state;
    EXPECT_TRUE((*state.sessions.lock())->empty());
    EXPECT_TRUE((*state.cancel_flags.lock())->empty());
    EXPECT_EQ(state.draw_id(), 1u);  // a first session: "s1"
    EXPECT_EQ(state.draw_id(), 2u);  // a transfer right after it gets 2

    // Drawn from many threads at once, no number comes twice.
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread appends to its own list and needs no lock.
    std::vector<std::vector<std::uint64_t>> drawn(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) drawn[t].push_back(state.draw_id());
        });
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> all;
    for (const auto& list : drawn) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 8000u);
    // Two ids were drawn above, so 8000 distinct ones from 3 to 8002 also leave no gap.
    EXPECT_EQ(*all.begin(), 3u);
    EXPECT_EQ(*all.rbegin(), 8002u);
}

TEST(AppState, LockBrokenByAFailingHolderStaysBrokenOthersWork) {
    AppState state;
    // A holder that fails while holding the sessions lock.
    EXPECT_THROW(
        {
            auto guard = state.sessions.lock();
            ASSERT_TRUE(guard);
            (*guard)->emplace("s1", nullptr);
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);

    // Tried twice to show that a refused lock call does not mend the lock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = state.sessions.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // The lock's error must come through here, not the answer for an unknown id.
    auto found = find_session(state, "s1");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "poisoned lock: another task failed inside");

    // The other lock is untouched.
    auto flags = state.cancel_flags.lock();
    ASSERT_TRUE(flags);
    (*flags)->emplace(1, std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ((*flags)->size(), 1u);
}

TEST(AppState, FindSessionSaysNotConnectedForAnUnknownId) {
    AppState state;
    auto session = std::make_shared<Session>();
    (*state.sessions.lock())->emplace("s1", session);
    // The guard used for the insert was a temporary that ended with its statement, so the lock is
    // free again.
    auto found = find_session(state, "s1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->get(), session.get());
    for (const char* id : {"s2", "S1", "s1 ", ""}) {
        auto missing = find_session(state, id);
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error(), "Not connected");
    }
}

TEST(BrokenPipe, WriteToAClosedPipeOrSocketFailsWithEpipeAndTheProcessLives) {
    // Must come before the writes: by default SIGPIPE would end the whole test process before
    // write could return an error.
    ignore_broken_pipe();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    // Cleared again so that the EPIPE left by the pipe cannot pass for the socket's.
    errno = 0;
    EXPECT_EQ(write(pair[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);
}

}  // namespace
}  // namespace tarrow
