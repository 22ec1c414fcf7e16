#pragma once
// The transfer workers' threads of one App. Nobody waits for a worker while the program
// runs; when the App goes away it gives them a short while to end (a worker ends once
// its session is gone, after logging its own connection out), so that a thread still in
// its libraries' thread-exit cleanup does not race with the process's exit. A worker
// still busy with queued transfers after that is left to the process's end as before.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tarrow {

class WorkerThreads {
public:
    // What a started thread reports its end to; shared, so a thread that outlives the
    // App still has it.
    class Registry {
    public:
        // Called by a started thread as the last thing it does.
        void ended(pthread_t self);

    private:
        friend class WorkerThreads;
        // Every thread not yet joined, handed over to the caller to join or detach.
        std::vector<pthread_t> take_all();
        std::mutex mutex_;
        std::vector<pthread_t> running_;
        std::vector<pthread_t> ended_;
    };

    explicit WorkerThreads(std::chrono::milliseconds grace = std::chrono::seconds(5)) : grace_(grace) {}
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();  // joins every thread that ends within the grace time, detaches the rest

    // Joins every thread started so far, however long they take.
    void join_all();

    // pthread_create with `attr` (made joinable here); first joins the threads that have
    // ended. The error number of pthread_create, 0 on success.
    int start(pthread_attr_t* attr, void* (*body)(void*), void* arg);

    const std::shared_ptr<Registry>& registry() const { return registry_; }

    // Raised when the App is about to end: the transfers still running stop as if
    // cancelled, so each removes what it left half-written on the server while there is
    // time, and the jobs queued behind them end at once.
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    const StopFlag& stop_flag() const { return stop_; }
    void stop_transfers() { stop_->store(true); }

private:
    std::chrono::milliseconds grace_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
    StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarrow
