/*
 * Passes bytes to a writer through two blocks, one being filled by the caller while a thread
 * writes the other. handed_ carries the turn: the caller sets it above zero to give a block away,
 * and the thread zeroes it when done. Both changes happen under mutex_ and are announced on
 * changed_.
 */
#include "remote/write_behind.hpp"

#include <algorithm>
#include <cstring>

namespace tarrow {

WriteBehind::WriteBehind(const Writer& writer, std::size_t block_size)
    : writer_(writer), block_size_(block_size) {
    blocks_[0] = std::make_unique_for_overwrite<char[]>(block_size_);
}

WriteBehind::~WriteBehind() {
    {
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Result<std::span<char>> WriteBehind::room(std::size_t length) {
    // Only whole chunks go over: with two and a half filled, two are handed on and the half moves
    // to the other block.
    if (block_size_ - filled_ < length) TRY_VOID(hand_over(filled_ / kChunkSize * kChunkSize));
    return std::span<char>(blocks_[filling_].get() + filled_, block_size_ - filled_);
}

void WriteBehind::commit(std::size_t length) { filled_ += length; }

Status WriteBehind::finish() {
    // No thread means nothing was handed over, so everything is still in this block.
    if (!thread_.joinable()) {
        TRY_VOID(write_chunks(std::span<const char>(blocks_[filling_].get(), filled_)));
        filled_ = 0;
        return {};
    }
    TRY_VOID(hand_over(filled_));
    std::unique_lock lock(mutex_);
    return wait_written(lock);
}

Status WriteBehind::hand_over(std::size_t length) {
    const int other = 1 - filling_;
    // The second block and the thread come with the first handover.
    if (!thread_.joinable()) {
        blocks_[other] = std::make_unique_for_overwrite<char[]>(block_size_);
        thread_ = std::thread([this] { run(); });
    }
    {
        std::unique_lock lock(mutex_);
        TRY_VOID(wait_written(lock));
    }
    // The thread is idle until handed_ is set: the other block is the caller's now.
    const std::size_t rest = filled_ - length;
    std::memcpy(blocks_[other].get(), blocks_[filling_].get() + length, rest);
    {
        std::lock_guard lock(mutex_);
        handed_block_ = filling_;
        handed_ = length;
    }
    changed_.notify_all();
    filling_ = other;
    filled_ = rest;
    return {};
}

Status WriteBehind::wait_written(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return handed_ == 0 || error_; });
    // error_ is never cleared, so each later wait fails too.
    if (error_) return fail(*error_);
    return {};
}

void WriteBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || handed_ > 0; });
        if (stop_) return;
        // The caller leaves the block handed over alone until handed_ is back to 0.
        std::span<const char> bytes(blocks_[handed_block_].get(), handed_);
        // Unlocked while writing, so the caller can take the lock meanwhile.
        lock.unlock();
        Status written = write_chunks(bytes);
        lock.lock();
        // Stored before handed_ drops, under one lock, so a woken caller sees the failure.
        if (!written) error_ = std::move(written).error();
        handed_ = 0;
        changed_.notify_all();
    }
}

Status WriteBehind::write_chunks(std::span<const char> bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunkSize) {
        if (stop_) return {};
        TRY_VOID(writer_(bytes.subspan(at, std::min(kChunkSize, bytes.size() - at))));
    }
    return {};
}

}  // namespace tarrow
