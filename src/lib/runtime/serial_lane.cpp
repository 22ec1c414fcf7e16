#include "lib/runtime/serial_lane.hpp"

#include <utility>

namespace tarrow {

void SerialLane::queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (busy_) return;  // the running drain takes it
        busy_ = true;
    }
    runtime_.spawn(drain());
}

Task SerialLane::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (jobs_.empty()) {
                busy_ = false;
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job answers for its own failures; one that throws anyway does not stop the lane.
        auto step = run_blocking(runtime_, std::move(job));  // named: see the note in runtime.hpp
        (void)co_await step;
    }
}

}  // namespace tarrow
