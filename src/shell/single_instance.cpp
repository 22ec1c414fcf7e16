/*
 * Keeps one process per data folder by pairing a lock file with a Unix socket beside it. The lock
 * alone decides who holds the folder: claim takes it first and only then replaces the socket and
 * listens. A process that finds the lock taken sends one line through ask_to_present, `present`
 * with an optional start-up id; the holder reads it in serve_one, runs the callback and sends back
 * `presented`. Both ends build the address with socket_address and bound each read with read_line.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "remote/os_error.hpp"

namespace tarrow {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kPresent = "present";
constexpr std::string_view kDone = "presented\n";
// How long the holder waits for a request's line once connected.
constexpr int kRequestWaitMs = 1000;
constexpr std::size_t kLineLimit = 4096;

// The socket's address. A data folder deep enough to overflow sun_path is reached
// through the open folder's own link in /proc instead.
struct SocketAddress {
    sockaddr_un addr{};
    UniqueFd folder;  // kept open while the address is used
};

Result<SocketAddress> socket_address(const std::filesystem::path& dir) {
    SocketAddress out;
    out.addr.sun_family = AF_UNIX;
    std::string path = (dir / kSocketName).string();
    // The path needs room for its closing zero byte, hence >=. With Linux's 108-byte sun_path, 107
    // characters still fit and 108 take the detour.
    if (path.size() >= sizeof out.addr.sun_path) {
        out.folder.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!out.folder) return fail(dir.string() + ": " + os_error_text(errno));
        // Gives something like /proc/self/fd/7/instance.sock, short however deep the folder is. It
        // resolves only while descriptor 7 is open, so the caller must keep the whole
        // SocketAddress until bind or connect is done.
        path = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + kSocketName;
    }
    std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
    return out;
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a peer that has gone into
// an error return; without it SIGPIPE would end the process.
Status send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// One line (without its line feed) read within `wait_ms`, or nothing.
std::optional<std::string> read_line(int fd, int wait_ms) {
    std::string line;
    // Fixed once for the whole line, so bytes that trickle in do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    char buf[512];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time from poll, which would take it as waiting without end.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the other end closed: a line begun but not ended is dropped.
        if (n <= 0) return std::nullopt;
        line.append(buf, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        // Tested after the search, so the text held never passes 4096 + 512 = 4608 bytes.
        if (line.size() > kLineLimit) return std::nullopt;
    }
}

}  // namespace

Result<DataFolderClaim> DataFolderClaim::claim(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(dir.string() + ": " + os_error_text(ec.value()));
    DataFolderClaim out;
    out.dir_ = dir;
    bool taken = false;
    out.lock_ = TRY(try_lock_file(dir / kLockName, &taken));
    // dir_ is already set here, because ask_to_present builds the holder's address from it.
    if (taken) return out;

    // Ours for good: whatever socket is there was left by a copy that has ended.
    SocketAddress address = TRY(socket_address(dir));
    // The real path, used for unlink and chmod even when bind goes through /proc. The old file
    // must go, since bind refuses a name that exists; doing this before having the lock would cut
    // off a live holder.
    const std::string socket_path = (dir / kSocketName).string();
    ::unlink(socket_path.c_str());
    // Non-blocking, so that accept4 in serve_one returns at once when nobody is waiting.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return fail(socket_path + ": " + os_error_text(errno));
    // The mode is narrowed before listen, so no connection can be made under a wider one.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.addr), sizeof address.addr) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0)
        return fail(socket_path + ": " + os_error_text(errno));
    out.listener_ = std::move(listener);
    return out;
}

void DataFolderClaim::serve_one(const std::function<void(const std::string& startup_id)>& present) const {
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) return;
    // Only the same user may ask (the folder is theirs; the socket's mode says so too).
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::getuid()) return;
    // Holds up the calling thread for at most kRequestWaitMs.
    auto line = read_line(peer.get(), kRequestWaitMs);
    if (!line) return;
    std::string_view request = *line;
    if (!request.starts_with(kPresent)) return;
    request.remove_prefix(std::strlen(kPresent));
    std::string startup_id;
    // `present` gives an empty id and `present abc` gives `abc`; `presentx` leaves `x` without a
    // space and is dropped unanswered.
    if (request.starts_with(' ')) startup_id = std::string(request.substr(1));
    else if (!request.empty()) return;
    present(startup_id);
    (void)send_all(peer.get(), kDone);
}

Status DataFolderClaim::ask_to_present(const std::string& startup_id, std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    SocketAddress address = TRY(socket_address(dir_));
    const std::string request = std::string(kPresent) + (startup_id.empty() ? "" : " " + startup_id) + "\n";
    std::string last_error;
    // The holder may still be starting: its socket comes a moment after its lock.
    while (std::chrono::steady_clock::now() < deadline) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return fail(os_error_text(errno));
        // Fails while the socket is missing or not yet listening; each try uses a new socket, 50
        // ms apart, until the deadline. Once connected there is no second try.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), sizeof address.addr) != 0) {
            last_error = os_error_text(errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        TRY_VOID(send_all(fd.get(), request));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least 1 ms, as sending may have used up the time and read_line gives up at zero.
        auto answer = read_line(fd.get(), static_cast<int>(std::max<long long>(left.count(), 1)));
        if (answer && *answer + "\n" == kDone) return {};
        return fail("the running copy did not answer");
    }
    // last_error is empty only when the deadline had passed before the first try.
    return fail(last_error.empty() ? std::string("the running copy did not answer") : last_error);
}

}  // namespace tarrow
