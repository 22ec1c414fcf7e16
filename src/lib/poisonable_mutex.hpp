#pragma once
// A mutex over a value that stays broken once a holder leaves by exception: every
// later lock() fails with "poisoned lock: another task failed inside". Nothing repairs it.
#include <exception>
#include <mutex>
#include <utility>

#include "remote/result.hpp"

namespace tarrow {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            // Leaving by exception while holding the lock marks it broken for good.
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
        PoisonableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : value_(std::move(value)) {}

    Result<Guard> lock() {
        Guard guard(this);
        if (poisoned_) return fail(kPoisonedLock);
        return Result<Guard>(std::in_place, std::move(guard));
    }

    // For a holder that ends abnormally without an exception (a failed task step).
    void poison() {
        std::lock_guard<std::mutex> lock(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // read and written only under mutex_
    T value_{};
};

}  // namespace tarrow
