#include "worker_threads.hpp"

#include <algorithm>

namespace tarrow {

WorkerThreads::~WorkerThreads() {
    std::vector<pthread_t> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all = std::move(running_);
        all.insert(all.end(), ended_.begin(), ended_.end());
        running_.clear();
        ended_.clear();
    }
    for (pthread_t thread : all) ::pthread_join(thread, nullptr);
}

int WorkerThreads::start(pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    std::vector<pthread_t> finished;
    int err = 0;
    {
        // Held across the create, so the new thread's ended() always finds it in running_.
        std::lock_guard<std::mutex> lock(mutex_);
        finished.swap(ended_);
        ::pthread_attr_setdetachstate(attr, PTHREAD_CREATE_JOINABLE);
        pthread_t thread;
        err = ::pthread_create(&thread, attr, body, arg);
        if (err == 0) running_.push_back(thread);
    }
    for (pthread_t thread : finished) ::pthread_join(thread, nullptr);
    return err;
}

void WorkerThreads::ended(pthread_t self) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(running_.begin(), running_.end(), [&](pthread_t t) { return ::pthread_equal(t, self); });
    // Absent when the destructor has already taken it to join.
    if (it == running_.end()) return;
    running_.erase(it);
    ended_.push_back(self);
}

}  // namespace tarrow
