#pragma once
// Jobs that must happen one after another, in the order they were handed in, without
// holding up the thread that hands them in: each runs on the runtime's blocking pool
// once every earlier job has ended. A drain task on the runtime carries them, so the
// runtime counts them as running (its wait for idle waits for them too).
#include <deque>
#include <functional>
#include <mutex>

#include "lib/runtime/runtime.hpp"

namespace tarrow {

class SerialLane {
public:
    // Keeps the reference only: the runtime may be built after the lane, and must be
    // destroyed before it (its destructor waits for the drain task).
    explicit SerialLane(Runtime& runtime) : runtime_(runtime) {}
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    // Runs `job` on the blocking pool after every job handed in before it.
    void queue(std::function<void()> job);

private:
    Task drain();

    Runtime& runtime_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;  // a drain task runs, or is on its way
};

}  // namespace tarrow
