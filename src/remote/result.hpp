#pragma once
// Failures are values: every fallible step returns Result<T>, the error being the
// user-visible text. TRY keeps the happy path flat and passes the error up untouched.
#include <expected>
#include <string>
#include <utility>

namespace tarrow {

// std::expected that may not be dropped unread: a result ignored by accident is a
// failure nobody sees.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
    using Base = std::expected<T, E>;

public:
    using Base::Base;
    Expected() = default;
    Expected(const Base& other) : Base(other) {}
    Expected(Base&& other) : Base(std::move(other)) {}
};

template <class T>
using Result = Expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace tarrow

// Evaluates an expected-like expression (Result, or one with any other error type);
// on error leaves the enclosing function with that error (`exit` is return, or
// co_return in a coroutine), otherwise yields the value (GNU statement expression, g++
// and clang). The enclosing function's own result must take the error as it is.
#define TARROW_TRY_EXIT_(exit, ...)                                      \
    ({                                                                   \
        auto tarrow_try_result_ = (__VA_ARGS__);                         \
        if (!tarrow_try_result_)                                         \
            exit std::unexpected(std::move(tarrow_try_result_).error()); \
        std::move(tarrow_try_result_).value();                           \
    })

#define TRY(...) TARROW_TRY_EXIT_(return, __VA_ARGS__)
#define TRY_VOID(...) (void)TARROW_TRY_EXIT_(return, __VA_ARGS__)

// TRY for coroutines. Await first, then pass the awaited result: g++ 12 cannot compile
// a co_await inside the statement expression.
#define CO_TRY(...) TARROW_TRY_EXIT_(co_return, __VA_ARGS__)
#define CO_TRY_VOID(...) (void)TARROW_TRY_EXIT_(co_return, __VA_ARGS__)
