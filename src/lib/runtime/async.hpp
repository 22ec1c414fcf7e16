/*
 * Awaiting an Async stores the awaiting coroutine as the continuation and starts the body; when
 * the body ends, that continuation resumes and moves the value out of the promise. The Async
 * object owns the coroutine frame, so it must outlive the body's run, and it can be awaited only
 * once.
 */
#pragma once
// A lazy coroutine that yields one value to the coroutine awaiting it: command bodies
// are written as Async<Result<Json>> and awaited by the task that replies.
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace tarrow {

template <class T>
class Async {
public:
    struct promise_type {
        std::optional<T> value;
        std::coroutine_handle<> continuation;

        Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            // Handing back a handle instead of calling resume() keeps a long chain of awaits from
            // growing the stack.
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                auto next = self.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_value(T v) { value.emplace(std::move(v)); }
        // An exception that escapes a body ends the process, so failures have to travel inside T.
        void unhandled_exception() noexcept { std::terminate(); }
    };

    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;
    Async& operator=(Async&&) = delete;
    ~Async() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return std::move(*handle_.promise().value); }

private:
    explicit Async(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

}  // namespace tarrow
