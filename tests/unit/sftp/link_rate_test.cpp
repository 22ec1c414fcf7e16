// What an upload keeps unanswered: bounded by the round trip where it is short, by
// a quarter second of the rate where it is long.
#include <gtest/gtest.h>

#include <optional>

#include "sftp/link_rate.hpp"

using namespace tarrow;
using namespace std::chrono_literals;

namespace {

LinkRate measured(double bytes_per_second, std::optional<LinkRate::Clock::duration> round_trip) {
    LinkRate rate;
    rate.add(static_cast<std::uint64_t>(bytes_per_second / 2), 500ms);
    if (round_trip) rate.round_trip(*round_trip);
    return rate;
}

}  // namespace

TEST(LinkRate, InFlightFollowsTheRoundTrip) {
    struct Case {
        const char* what;
        double rate;
        std::optional<LinkRate::Clock::duration> round_trip;
        std::size_t in_flight;
    };
    for (Case c : {
             // Nothing measured yet: the smallest window.
             Case{"unmeasured", 0, std::nullopt, kMinWindow},
             // A rate but no round trip yet: the floor.
             Case{"no round trip", 4e6, std::nullopt, kMinInFlight},
             // ... or the window when that is smaller.
             Case{"slow, no round trip", 400e3, std::nullopt, 100000},
             // Loopback, 400 MB/s at 0.1 ms: the floor, not the 8 MiB window.
             Case{"near and fast", 400e6, 100us, kMinInFlight},
             // 10 MB/s at 50 ms: four round trips.
             Case{"far", 10e6, 50ms, 2000000},
             // 100 MB/s at 300 ms: no more than the window.
             Case{"far and fast", 100e6, 300ms, kMaxWindow},
         }) {
        SCOPED_TRACE(c.what);
        LinkRate rate = c.rate > 0 ? measured(c.rate, c.round_trip) : LinkRate{};
        EXPECT_NEAR(static_cast<double>(rate.in_flight()), static_cast<double>(c.in_flight), 2.0);
    }
    // The shortest round trip counts: one slowed by a queue does not widen it.
    LinkRate rate = measured(10e6, 50ms);
    rate.round_trip(2s);
    EXPECT_NEAR(static_cast<double>(rate.in_flight()), 2000000.0, 2.0);
    // A new transfer measures it again.
    rate.forget_round_trip();
    rate.round_trip(100ms);
    EXPECT_NEAR(static_cast<double>(rate.in_flight()), 2500000.0, 2.0);
}
