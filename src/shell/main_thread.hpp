#pragma once
// Posts work to the GTK main loop from any thread. After close() nothing posted runs
// any more (the loop has ended and the window is gone); the work is only dropped.
#include <atomic>
#include <functional>
#include <memory>

namespace tarrow {

class MainThread {
public:
    MainThread() : open_(std::make_shared<std::atomic<bool>>(true)) {}
    // In posting order, on the default main context.
    void post(std::function<void()> work) const;
    void close() { open_->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace tarrow
