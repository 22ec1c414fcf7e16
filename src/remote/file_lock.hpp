#pragma once
// An advisory lock on a file, held across processes: a second copy of the application,
// or a command-line tool, on the same data folder waits for the first's save to end.
#include <filesystem>

#include "remote/result.hpp"
#include "unique_fd.hpp"

namespace tarrow {

// flock() on its own open file: two holders in one process exclude each other as two
// processes do. Released when the object goes (or the process ends, whatever kills it).
class FileLock {
public:
    FileLock() = default;
    explicit operator bool() const { return static_cast<bool>(fd_); }

private:
    friend Result<FileLock> lock_file(const std::filesystem::path& path);
    friend Result<FileLock> try_lock_file(const std::filesystem::path& path, bool* held_elsewhere);
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Waits for the exclusive lock on `path` (created, mode 0600, when missing). Failure:
// the path and the system's error text.
Result<FileLock> lock_file(const std::filesystem::path& path);
// The same without waiting: an empty lock and *held_elsewhere set when another holder has it.
Result<FileLock> try_lock_file(const std::filesystem::path& path, bool* held_elsewhere);

}  // namespace tarrow
