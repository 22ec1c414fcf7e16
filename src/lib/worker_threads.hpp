#pragma once
// The transfer workers' threads of one App. Nobody waits for a worker while the program
// runs, but the App joins every one when it goes away: a worker ends only after its
// session is gone (logging its connection out), and a thread still running then, or
// still in its libraries' thread-exit cleanup, must not race with the process's exit.
#include <pthread.h>

#include <mutex>
#include <vector>

#include "remote/result.hpp"

namespace tarrow {

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();  // joins every thread started here

    // pthread_create with `attr` (made joinable here); first joins the threads that have ended.
    // The error number of pthread_create, 0 on success.
    int start(pthread_attr_t* attr, void* (*body)(void*), void* arg);

    // Called by a started thread as the last thing it does.
    void ended(pthread_t self);

private:
    std::mutex mutex_;
    std::vector<pthread_t> running_;
    std::vector<pthread_t> ended_;
};

}  // namespace tarrow
