#pragma once
// Local files of a transfer: the source of an upload, the destination of a download,
// and the folders a download writes into. Every handle is an owned descriptor.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "remote/result.hpp"
#include "remote/unique_fd.hpp"

namespace tarrow {


// "{path}: not a regular file": an upload source that is a pipe, device or socket.
std::string not_regular_file_error(const std::string& path);

// Opens a file read-only for an upload (links followed); "{path}: {error}" when it
// cannot, not_regular_file_error when it is anything but a regular file.
Result<UniqueFd> open_upload_source(const std::string& path);

// Up to buf.size() bytes from `fd`, 0 at the end; the system's error text on failure.
Result<std::size_t> read_some(int fd, std::span<char> buf);

// Creates `path` and every missing folder above it (mode 0777 before the umask), like
// `mkdir -p`; "{folder}: {error}" for the folder that could not be made.
Status make_dirs(const std::string& path);

// Makes (if missing) and opens the folder `name` inside the open folder `parent`
// without following a symbolic link: a name from a server must not lead a download
// out of the folder the user chose. `shown` is the folder's path for messages.
Result<UniqueFd> open_child_dir(int parent, const std::string& name, const std::string& shown);

// One file being downloaded. The bytes go to a hidden temporary file next to the
// target, which replaces the target only when `commit` is called; until then the
// target (if any) is untouched, and dropping the object removes the temporary file.
// So a failed or cancelled download leaves nothing that looks complete, and a file that
// was there before survives the failure. A symbolic link at the target's name is
// replaced rather than written through, unless the user named that link itself
// (`through_link`): then it stays a link, the file it leads to is replaced (its
// temporary file beside that one), and a link to a folder is refused like a folder.
class DownloadFile {
public:
    // `dir` is the open folder of the target, `name` the target's name in it and
    // `shown` the target's full path, used in error texts ("{shown}: {error}").
    static Result<DownloadFile> create(int dir, const std::string& name, std::string shown,
                                       bool through_link = false);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    Status write(std::span<const char> bytes);
    // On failure the temporary is removed, as `discard` does.
    Status commit();
    // Removes the temporary now and fails with `error`; when it cannot be removed, the
    // text says where it stays, and temporary_kept() is then true.
    Status discard(const std::string& error);
    bool temporary_kept() const;

private:
    DownloadFile(int dir, std::string name, std::string temp_name, std::string shown, UniqueFd fd)
        : dir_(dir), name_(std::move(name)), temp_name_(std::move(temp_name)),
          shown_(std::move(shown)), fd_(std::move(fd)) {}
    UniqueFd owned_dir_;  // the folder a link led to, when not the caller's
    int dir_;  // the caller's folder (kept open for the object's life) or owned_dir_
    std::string name_;
    std::string temp_name_;
    std::string shown_;
    UniqueFd fd_;
    bool done_ = false;
    bool kept_ = false;
};

}  // namespace tarrow
