#pragma once
// One running copy per data folder. The first copy holds a lock in the folder for its
// whole life and listens on a socket there; a later launch on the same folder finds the
// lock taken, asks the holder (through the socket) to bring its window forward, and
// ends. Copies on other data folders never meet.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "remote/file_lock.hpp"
#include "remote/result.hpp"
#include "remote/unique_fd.hpp"

namespace tarrow {

class DataFolderClaim {
public:
    // Takes the data folder `dir` (made when missing) for this process, or finds that
    // another process holds it. Failure (the folder cannot be made, the lock file or the
    // socket cannot be had): the path and the system's text.
    static Result<DataFolderClaim> claim(const std::filesystem::path& dir);

    // This process holds the folder.
    bool held() const { return static_cast<bool>(lock_); }

    // Held: the listening socket, readable when a later launch asks something.
    int listen_fd() const { return listener_.get(); }
    // Held: answers one waiting request (none waiting is fine): a later launch of the same
    // user asking to present the window gets `present` run with its start-up id (empty
    // when it had none) and then the answer that it was done.
    void serve_one(const std::function<void(const std::string& startup_id)>& present) const;

    // Not held: asks the holder to present its window, waiting up to `wait` for the
    // socket to be there (the holder may be starting) and for the answer.
    Status ask_to_present(const std::string& startup_id, std::chrono::milliseconds wait) const;

private:
    DataFolderClaim() = default;
    std::filesystem::path dir_;
    FileLock lock_;
    UniqueFd listener_;
};

}  // namespace tarrow
