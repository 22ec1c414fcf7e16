#pragma once
// A command task: a fire-and-forget coroutine. It starts only when the runtime
// schedules it on the task pool, and its frame frees itself when it finishes.
#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace tarrow {

class Task {
public:
    struct promise_type {
        std::function<void()> on_done;  // set by the runtime: counts live tasks

        // Frees the frame (the task's arguments included) before reporting the end, so that
        // whoever waits for the runtime to go idle finds nothing of the task left running.
        struct Final {
            bool await_ready() noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                std::function<void()> done = std::exchange(self.promise().on_done, nullptr);
                self.destroy();
                if (done) done();
            }
            void await_resume() noexcept {}
        };

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        Final final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Command bodies report failures as values; an exception reaching here is a bug.
        void unhandled_exception() noexcept { std::terminate(); }
        ~promise_type() {
            // A frame destroyed before it finished (never scheduled, or dropped by the pool).
            if (on_done) on_done();
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    Task(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();  // never scheduled
    }

    // Hands the coroutine over; the caller schedules it exactly once.
    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

}  // namespace tarrow
