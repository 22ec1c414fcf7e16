// Work posted to the main loop from any thread runs there, in posting order, and
// not at all once the loop has been closed.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/main_thread.hpp"

namespace tarrow {
namespace {

void drain() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainThread, RunsPostedWorkOnTheLoopInOrder) {
    MainThread main;
    std::vector<int> ran;
    std::thread::id loop_thread = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            main.post([&, i] {
                ran.push_back(i);
                ran_on.push_back(std::this_thread::get_id());
            });
    });
    worker.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the loop does";
    drain();
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
    for (auto id : ran_on) EXPECT_EQ(id, loop_thread);
}

TEST(MainThread, ClosedLoopDropsWorkButFreesIt) {
    MainThread main;
    auto token = std::make_shared<int>(7);
    bool ran = false;
    main.post([&ran, token] { ran = true; });
    main.close();
    drain();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1) << "the dropped work was released";
}

}  // namespace
}  // namespace tarrow
