#pragma once
// Writes a download's bytes on a thread of its own while the next ones arrive, so that
// receiving (and decrypting) and writing the local file run on two cores. The bytes are
// gathered in a block the caller reads straight into; a full block goes to the thread
// while the caller fills the other one. A file that ends within its first block is
// written on the caller's thread and never starts one.
//
// The writer gets the bytes in order, in chunks of kChunkSize (the last one shorter),
// never two calls at once and never after finish() or the destructor has returned.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "remote/remote.hpp"

namespace tarrow {

class WriteBehind {
public:
    // Every room() asked for must fit in a block with a chunk to spare.
    WriteBehind(const Writer& writer, std::size_t block_size);
    // Stops the thread; bytes not written yet are dropped (a cancelled or failed download).
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // At least `length` free bytes to read into, then commit() what was put there. Hands
    // the block over first when it has less room; fails with the writer's error once it
    // has failed.
    Result<std::span<char>> room(std::size_t length);
    void commit(std::size_t length);
    // Writes everything committed and waits for it; the writer's error if it failed.
    Status finish();

private:
    // Waits for the block before to be written, then gives it the first `length` bytes
    // of the filling block; the rest moves to the front of the other block.
    Status hand_over(std::size_t length);
    Status wait_written(std::unique_lock<std::mutex>& lock);
    void run();
    Status write_chunks(std::span<const char> bytes);

    const Writer& writer_;
    const std::size_t block_size_;
    std::unique_ptr<char[]> blocks_[2];
    int filling_ = 0;
    std::size_t filled_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    int handed_block_ = 0;
    std::size_t handed_ = 0;  // bytes of handed_block_ the thread has yet to write
    // Also read between chunks without the lock, so a dropped download stops at once.
    std::atomic<bool> stop_ = false;
    std::optional<std::string> error_;  // the writer's first failure
    std::thread thread_;
};

}  // namespace tarrow
