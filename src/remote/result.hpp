#pragma once
// Failures are values: every fallible step returns Result<T>, the error being the
// user-visible text. TRY keeps the happy path flat and passes the text up untouched.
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

// Evaluates a Result expression; on error returns the error from the enclosing
// function, otherwise yields the value (GNU statement expression, g++ and clang).
#define TRY(...)                                                          \
    ({                                                                    \
        auto tarrow_try_result_ = (__VA_ARGS__);                          \
        if (!tarrow_try_result_)                                          \
            return ::tarrow::fail(std::move(tarrow_try_result_).error()); \
        std::move(tarrow_try_result_).value();                            \
    })

#define TRY_VOID(...)                                                     \
    do {                                                                  \
        auto tarrow_try_result_ = (__VA_ARGS__);                          \
        if (!tarrow_try_result_)                                          \
            return ::tarrow::fail(std::move(tarrow_try_result_).error()); \
    } while (0)
