// Events added from several threads are taken in the order they were added, and only the
// first added after a take asks for a delivery: one delivery carries the whole burst.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/pending_events.hpp"

namespace tarrow {
namespace {

TEST(PendingEvents, OneDeliveryAskedPerBurstAndEachSendersOrderKept) {
    PendingEvents pending;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<int> asked(kThreads, 0);
    std::vector<PendingEvents::Event> taken;
    int deliveries = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (pending.add("transfer", std::to_string(t) + ":" + std::to_string(i))) ++asked[t];
        });
    // The window's thread delivers meanwhile, as often as it gets to it.
    for (int spins = 0; spins < 200; ++spins) {
        auto batch = pending.take();
        if (!batch.empty()) ++deliveries;
        taken.insert(taken.end(), batch.begin(), batch.end());
    }
    for (auto& s : senders) s.join();
    auto rest = pending.take();
    if (!rest.empty()) ++deliveries;
    taken.insert(taken.end(), rest.begin(), rest.end());

    ASSERT_EQ(taken.size(), static_cast<size_t>(kThreads * kEach));
    int asks = 0;
    for (int a : asked) asks += a;
    EXPECT_EQ(asks, deliveries) << "every delivery asked for is one that found events, and no burst goes unasked";
    std::vector<int> next(kThreads, 0);
    for (const auto& event : taken) {
        EXPECT_EQ(event.name, "transfer");
        auto colon = event.message.find(':');
        int t = std::stoi(event.message.substr(0, colon)), i = std::stoi(event.message.substr(colon + 1));
        EXPECT_EQ(i, next[t]++) << "sender " << t << " out of order";
    }
    EXPECT_TRUE(pending.take().empty());
    EXPECT_TRUE(pending.add("transfer", "again")) << "the first after a take asks again";
    EXPECT_FALSE(pending.add("transfer", "and again"));
}

}  // namespace
}  // namespace tarrow
