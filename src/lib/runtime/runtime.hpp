#pragma once
// The asynchronous runtime: a task pool (one thread per core) that runs command
// tasks, and a blocking pool (grows on demand up to 512 threads, idle ones retire)
// that runs their disk and network steps, so no task-pool thread ever waits on I/O.
// Once the blocking pool has been quiet a second after a busy spell, the heap is
// trimmed, so memory its jobs freed goes back to the system.
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "remote/result.hpp"
#include "lib/runtime/task.hpp"

namespace tarrow {

class TaskPool {
public:
    TaskPool(std::size_t threads, class Runtime* owner);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::coroutine_handle<> handle);
    bool on_pool_thread() const;

private:
    void work();
    class Runtime* owner_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::coroutine_handle<>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class BlockingPool {
public:
    static constexpr std::size_t kMaxThreads = 512;
    // How long the pool is quiet after a busy spell before the heap is trimmed.
    static constexpr std::chrono::milliseconds kTrimAfterQuiet{1000};

    explicit BlockingPool(std::size_t max_threads = kMaxThreads,
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool();  // waits for every job, then for every thread to leave
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> job);

    std::size_t thread_count();       // live threads
    std::size_t peak_thread_count();  // most live threads at once

private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    std::size_t max_threads_;
    std::chrono::milliseconds keep_alive_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t peak_ = 0;
    bool stopping_ = false;
    bool trim_due_ = false;  // a busy spell ended; its memory not given back yet
    // Threads are joined, never detached: a thread that has left work() still runs its
    // libraries' thread-exit cleanup (OpenSSL frees its per-thread state there), which
    // must not race with the process's own exit.
    std::unordered_map<std::thread::id, std::thread> running_;
    std::vector<std::thread> retired_;  // left work(); joined by the next submit or the destructor
};

class Runtime {
public:
    explicit Runtime(std::size_t task_threads = default_task_threads(),
                     std::size_t max_blocking = BlockingPool::kMaxThreads);
    ~Runtime();  // waits until every spawned task has finished
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    static std::size_t default_task_threads();

    // Starts the task on the task pool; nothing keeps a handle on it.
    void spawn(Task task);
    // Blocks the caller until no spawned task is left.
    void wait_idle();

    TaskPool& tasks() { return tasks_; }
    BlockingPool& blocking() { return blocking_; }

    // The runtime whose task-pool thread is running the caller, or null.
    static Runtime* current();

private:
    friend class TaskPool;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t live_ = 0;
    BlockingPool blocking_;
    TaskPool tasks_;
};

// The text a call is rejected with when its blocking step ends abnormally.
std::string blocking_failure_text(std::exception_ptr error);

namespace detail {
template <class T>
struct Flatten {
    using type = Result<T>;
};
template <class T>
struct Flatten<Result<T>> {
    using type = Result<T>;
};
}  // namespace detail

// Await a named awaiter (`auto step = run_blocking(fn); auto r = co_await step;`):
// g++ 12 destroys temporaries that live inside a co_await expression twice.
//
// `co_await run_blocking(fn)`: runs fn on the blocking pool and resumes the task on
// the task pool afterwards. Gives Result<R> (fn returning Result<R> is not nested);
// an exception leaving fn becomes the error blocking_failure_text describes.
template <class Fn>
class BlockingAwaiter {
    using Raw = std::invoke_result_t<Fn&>;
    using Out = typename detail::Flatten<std::conditional_t<std::is_void_v<Raw>, void, Raw>>::type;

public:
    BlockingAwaiter(Runtime& runtime, Fn fn) : runtime_(runtime), fn_(std::move(fn)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        runtime_.blocking().submit([this, handle] {
            try {
                if constexpr (std::is_void_v<Raw>) {
                    fn_();
                    result_.emplace();
                } else {
                    result_.emplace(fn_());
                }
            } catch (...) {
                result_.emplace(fail(blocking_failure_text(std::current_exception())));
            }
            runtime_.tasks().post(handle);
        });
    }
    Out await_resume() { return std::move(*result_); }

private:
    Runtime& runtime_;
    Fn fn_;
    std::optional<Out> result_;
};

template <class Fn>
BlockingAwaiter<Fn> run_blocking(Runtime& runtime, Fn fn) {
    return BlockingAwaiter<Fn>(runtime, std::move(fn));
}

// For code running on a task-pool thread.
template <class Fn>
BlockingAwaiter<Fn> run_blocking(Fn fn) {
    return BlockingAwaiter<Fn>(*Runtime::current(), std::move(fn));
}

}  // namespace tarrow
