/*
 * Keeps joinable threads in two lists under one mutex, those running and those that have reported
 * their end. start() adds to the first, a thread's own ended() moves it to the second, and the
 * next start() joins what it finds there. take_all() empties both lists in one step, so a handle
 * is joined or detached by one caller only.
 */
#include "lib/transfers/worker_threads.hpp"

#include <time.h>

#include <algorithm>

namespace tarrow {

WorkerThreads::~WorkerThreads() {
    std::vector<pthread_t> all = registry_->take_all();
    // The timed join takes an absolute time, so the grace bounds the whole loop below, not each
    // thread in turn.
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    auto grace_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(grace_).count();
    deadline.tv_sec += static_cast<time_t>(grace_ns / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(grace_ns % 1'000'000'000);
    // tv_nsec must stay below one billion: 0.7 s on the clock plus a grace of 5.5 s gives 5 s and
    // 1,200,000,000 ns, carried to 6 s and 200,000,000 ns.
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    for (pthread_t thread : all)
        if (::pthread_timedjoin_np(thread, nullptr, &deadline) != 0) ::pthread_detach(thread);
}

void WorkerThreads::join_all() {
    for (pthread_t thread : registry_->take_all()) ::pthread_join(thread, nullptr);
}

int WorkerThreads::start(pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    std::vector<pthread_t> finished;
    int err = 0;
    {
        // Held across the create, so the new thread's ended() always finds it in running_.
        std::lock_guard<std::mutex> lock(registry_->mutex_);
        finished.swap(registry_->ended_);
        ::pthread_attr_setdetachstate(attr, PTHREAD_CREATE_JOINABLE);
        pthread_t thread;
        err = ::pthread_create(&thread, attr, body, arg);
        if (err == 0) registry_->running_.push_back(thread);
    }
    // Joined after the lock is released, so other workers can report their end while this waits.
    for (pthread_t thread : finished) ::pthread_join(thread, nullptr);
    return err;
}

std::vector<pthread_t> WorkerThreads::Registry::take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<pthread_t> all = std::move(running_);
    all.insert(all.end(), ended_.begin(), ended_.end());
    running_.clear();
    ended_.clear();
    return all;
}

void WorkerThreads::Registry::ended(pthread_t self) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(running_.begin(), running_.end(), [&](pthread_t t) { return ::pthread_equal(t, self); });
    // Absent once the App has taken it to join or detach.
    if (it == running_.end()) return;
    running_.erase(it);
    ended_.push_back(self);
}

}  // namespace tarrow
