#pragma once
// An unbounded first-in, first-out channel with one sending end and one receiving end.
// Dropping the sender closes it (the receiver drains what is queued, then sees the end);
// dropping the receiver makes further sends fail.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tarrow {

template <class T>
class JobChannel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        ~Sender() { close(); }
        // False (and the item dropped) when the receiving end is gone. Never waits.
        bool send(T item) {
            if (!shared_) return false;
            {
                std::lock_guard<std::mutex> lock(shared_->mutex);
                if (shared_->receiver_gone) return false;
                shared_->queue.push_back(std::move(item));
            }
            shared_->ready.notify_one();
            return true;
        }

    private:
        void close() {
            if (!shared_) return;
            {
                std::lock_guard<std::mutex> lock(shared_->mutex);
                shared_->sender_gone = true;
            }
            shared_->ready.notify_all();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->receiver_gone = true;
            shared_->queue.clear();
        }
        // The next item, waiting for one; none once the sender is gone and the queue empty.
        std::optional<T> receive() {
            std::unique_lock<std::mutex> lock(shared_->mutex);
            shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->sender_gone; });
            if (shared_->queue.empty()) return std::nullopt;
            T item = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return item;
        }

    private:
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

}  // namespace tarrow
