#include "lib/runtime/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <typeinfo>

namespace tarrow {

namespace {
thread_local Runtime* current_runtime = nullptr;
}

TaskPool::TaskPool(std::size_t threads, Runtime* owner) : owner_(owner) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
    // Handles still queued belong to tasks that can no longer run; free their frames.
    for (auto handle : queue_) handle.destroy();
}

void TaskPool::post(std::coroutine_handle<> handle) {
    // Notified under the lock: once a pool thread can see the handle, the task may finish
    // and let the runtime be destroyed, so nothing of the pool may be touched after unlocking.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(handle);
    ready_.notify_one();
}

bool TaskPool::on_pool_thread() const { return current_runtime == owner_; }

void TaskPool::work() {
    current_runtime = owner_;
    for (;;) {
        std::coroutine_handle<> handle;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            handle = queue_.front();
            queue_.pop_front();
        }
        handle.resume();
    }
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    gone_.wait(lock, [&] { return threads_ == 0; });
    std::vector<std::thread> leaving = std::move(retired_);
    lock.unlock();
    for (auto& thread : leaving) thread.join();
}

void BlockingPool::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    std::vector<std::thread> leaving = std::move(retired_);
    retired_.clear();
    std::function<void()> stranded;
    // A new thread only when nobody idle will take the job and the cap allows one;
    // otherwise the job waits for the next free thread.
    if (idle_ < queue_.size() && threads_ < max_threads_) {
        ++threads_;
        if (threads_ > peak_) peak_ = threads_;
        try {
            // Registered before work() can take the lock, so a thread always finds itself.
            std::thread thread(&BlockingPool::work, this);
            auto id = thread.get_id();
            running_.emplace(id, std::move(thread));
        } catch (...) {
            // The system refused a thread: the job waits for one of the others (if any).
            --threads_;
            if (threads_ == 0) {
                stranded = std::move(queue_.back());
                queue_.pop_back();
            }
        }
    }
    ready_.notify_one();  // under the lock, as in TaskPool::post
    lock.unlock();
    for (auto& thread : leaving) thread.join();
    if (stranded) stranded();  // no thread at all: run it here rather than lose it
}

std::size_t BlockingPool::thread_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

std::size_t BlockingPool::peak_thread_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

void BlockingPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            if (queue_.empty() && idle_ + 1 == threads_) trim_due_ = true;  // the last job of a busy spell
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const auto wake = [&] { return stopping_ || !queue_.empty(); };
        bool woken = false;
        auto idle_for = keep_alive_;
        if (trim_due_) {
            // What the spell's jobs freed (a listing's entries, a failed reply) stays in
            // their threads' malloc arenas, which glibc does not give back by itself:
            // once the whole pool has been quiet a while, the free pages go back.
            const auto quiet = std::min(kTrimAfterQuiet, keep_alive_);
            woken = ready_.wait_for(lock, quiet, wake);
            if (!woken && trim_due_ && idle_ == threads_) {
                trim_due_ = false;
                lock.unlock();
                malloc_trim(0);
                lock.lock();
                woken = wake();
            }
            idle_for -= quiet;
        }
        if (!woken) woken = ready_.wait_for(lock, idle_for, wake);
        --idle_;
        if (!woken) break;  // idle for the whole keep-alive: retire
    }
    --threads_;
    if (auto self = running_.extract(std::this_thread::get_id()); !self.empty())
        retired_.push_back(std::move(self.mapped()));
    // Notify while holding the lock: the destructor cannot finish before this returns.
    gone_.notify_all();
}

Runtime::Runtime(std::size_t task_threads, std::size_t max_blocking)
    : blocking_(max_blocking), tasks_(task_threads, this) {}

Runtime::~Runtime() { wait_idle(); }

std::size_t Runtime::default_task_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void Runtime::spawn(Task task) {
    auto handle = task.release();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++live_;
    }
    handle.promise().on_done = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--live_ == 0) idle_.notify_all();
    };
    tasks_.post(handle);
}

void Runtime::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return live_ == 0; });
}

Runtime* Runtime::current() { return current_runtime; }

std::string blocking_failure_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("task failed on the blocking pool: ") + e.what();
    } catch (...) {
        return "task failed on the blocking pool: unknown failure";
    }
}

}  // namespace tarrow
