#include "lib/transfers/transfer_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "lib/local/local_files.hpp"
#include "remote/capped_text.hpp"
#include "remote/os_error.hpp"
#include "remote/temp_name.hpp"

namespace tarrow {

namespace {

std::string with_path(const std::string& path, int err) {
    return fmt::format("{}: {}", capped(path), os_error_text(err));
}

}  // namespace

std::string not_regular_file_error(const std::string& path) { return capped(path) + ": not a regular file"; }

Result<UniqueFd> open_upload_source(const std::string& path) {
    // Only a regular file's contents are what the user means to send; a pipe or device
    // would arrive as an empty or endless file. Asked before opening, since opening a
    // device can act on it, and again on the open file, which is what is read.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(not_regular_file_error(path));
    // O_NONBLOCK: should a pipe take the file's place meanwhile, opening it does not wait
    // for a writer that may never come (holding every job queued behind this one).
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(with_path(path, errno));
    UniqueFd file(fd);
    if (::fstat(fd, &st) != 0) return fail(with_path(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(not_regular_file_error(path));
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(with_path(path, errno));
    return file;
}

Result<std::size_t> read_some(int fd, std::span<char> buf) {
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

namespace {
bool is_folder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // links followed
}
}  // namespace

Status make_dirs(const std::string& path) {
    // Usually the folder is there already: one call instead of one per component.
    if (path.empty() || is_folder(path)) return {};
    // Up while the parent is missing, then down creating each. Any other failure is the
    // answer, in the words of the call that failed (a file in the way is "File exists").
    std::vector<std::string> missing;
    std::string current = path;
    for (;;) {
        if (::mkdir(current.c_str(), 0777) == 0) break;
        int err = errno;
        if (err != ENOENT) {
            // An existing folder (or a link the user has to one) is what we wanted.
            if (is_folder(current)) break;
            return fail(with_path(current, err));
        }
        missing.push_back(current);
        std::optional<std::string> parent = local_parent(current);
        if (!parent || parent->empty()) break;
        current = std::move(*parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) continue;
        int err = errno;
        if (!is_folder(*it)) return fail(with_path(*it, err));
    }
    return {};
}

Result<UniqueFd> open_child_dir(int parent, const std::string& name, const std::string& shown) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(with_path(shown, errno));
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    int err = errno;
    struct stat st{};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(fmt::format("{}: is a symbolic link; a folder download does not follow it", capped(shown)));
    return fail(with_path(shown, err));
}

namespace {

// The most links followed from a download's target, as the system allows in a path.
constexpr int kMostLinks = 40;

// Where a download into `name` inside `dir` writes: a symbolic link there stays, and
// the file it leads to (through every link on the way) takes the bytes. `owned` holds
// the destination's folder when that is not `dir`.
struct Destination {
    UniqueFd owned;
    int dir;
    std::string name;
};

Result<Destination> follow_links(int dir, std::string name, const std::string& shown) {
    Destination at{UniqueFd(), dir, std::move(name)};
    for (int hops = 0;; ++hops) {
        struct stat st{};
        if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return at;  // a new file there (a link may lead to it)
            return fail(with_path(shown, errno));
        }
        if (!S_ISLNK(st.st_mode)) return at;
        if (hops == kMostLinks) return fail(with_path(shown, ELOOP));
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = ::readlinkat(at.dir, at.name.c_str(), buf.data(), buf.size());
        if (n < 0) return fail(with_path(shown, errno));
        if (static_cast<std::size_t>(n) >= buf.size()) return fail(with_path(shown, ENAMETOOLONG));
        std::string target(buf.data(), static_cast<std::size_t>(n));
        // A link that names a folder by its form ("x/", "..") is refused below, as one
        // that leads to a folder is.
        std::size_t slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
        if (last.empty() || last == "." || last == "..") return fail(with_path(shown, EISDIR));
        int next = ::openat(at.dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return fail(with_path(shown, errno));
        at.owned = UniqueFd(next);
        at.dir = next;
        at.name = std::move(last);
    }
}

}  // namespace

Result<DownloadFile> DownloadFile::create(int dir, const std::string& name, std::string shown, bool through_link) {
    if (name.empty()) return fail(with_path(shown, EISDIR));
    Destination to = through_link ? TRY(follow_links(dir, name, shown)) : Destination{UniqueFd(), dir, name};
    struct stat st{};
    const bool exists = ::fstatat(to.dir, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The rename at the end would fail on a folder only after the whole download;
    // tell it now, as opening that folder for writing would. A link to a folder too.
    if (exists && S_ISDIR(st.st_mode)) return fail(with_path(shown, EISDIR));
    // A file the user made read-only is not replaced behind their back.
    const bool replaces_file = exists && S_ISREG(st.st_mode);
    if (replaces_file && ::faccessat(to.dir, to.name.c_str(), W_OK, AT_EACCESS) != 0) return fail(with_path(shown, errno));
    // O_EXCL settles the rare clash of two random names.
    for (int attempt = 0;; ++attempt) {
        std::string temp = temp_name_for(to.name);
        int fd = ::openat(to.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Keep the permissions of the file being replaced, as writing into it would.
            if (replaces_file) (void)::fchmod(fd, st.st_mode & 07777);
            DownloadFile file(to.dir, std::move(to.name), std::move(temp), std::move(shown), UniqueFd(fd));
            file.owned_dir_ = std::move(to.owned);
            return file;
        }
        if (errno != EEXIST || attempt >= 8) return fail(with_path(shown, errno));
    }
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : owned_dir_(std::move(other.owned_dir_)), dir_(other.dir_), name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)), shown_(std::move(other.shown_)), fd_(std::move(other.fd_)),
      done_(std::exchange(other.done_, true)), kept_(other.kept_) {}

DownloadFile::~DownloadFile() {
    if (done_) return;
    fd_ = UniqueFd();
    ::unlinkat(dir_, temp_name_.c_str(), 0);  // nothing more to do if this fails
}

Status DownloadFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(with_path(shown_, errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status DownloadFile::commit() {
    // close() is where some file systems report a failed write-back.
    if (::close(fd_.release()) != 0 && errno != EINTR) return discard(with_path(shown_, errno));
    if (::renameat(dir_, temp_name_.c_str(), dir_, name_.c_str()) != 0) return discard(with_path(shown_, errno));
    done_ = true;
    return {};
}

Status DownloadFile::discard(const std::string& error) {
    done_ = true;
    fd_ = UniqueFd();
    if (::unlinkat(dir_, temp_name_.c_str(), 0) == 0 || errno == ENOENT) return fail(error);
    kept_ = true;
    std::optional<std::string> folder = local_parent(shown_);
    const std::string temp = folder && !folder->empty() ? local_join_unchecked(*folder, temp_name_) : temp_name_;
    return fail(fmt::format("{}; the unfinished file could not be removed and is still at {} ({})", error,
                            capped(temp), os_error_text(errno)));
}

bool DownloadFile::temporary_kept() const { return kept_; }

}  // namespace tarrow
