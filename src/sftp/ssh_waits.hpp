#pragma once
// libssh2 calls whose waits end when we say so. libssh2 in blocking mode waits on its
// socket as long as the session's timeout; here each call waits one slice at a time and
// is made again with the same arguments (libssh2 picks up where it left off), until the
// server has been silent for the idle limit or the connection's interrupt is raised.
// Then the socket is shut down: libssh2 may be half-way through a packet, so the session
// is of no use any more, and every later call on it fails at once.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

#include "remote/remote.hpp"
#include "remote/wait_limits.hpp"

namespace tarrow {

class SshWaits {
public:
    SshWaits(LIBSSH2_SESSION* session, int socket, Interrupt& interrupt, std::chrono::milliseconds idle = kIdleLimit)
        : session_(session), socket_(socket), interrupt_(interrupt), idle_(idle) {}

    // `call` is a libssh2 call that reports failure by a negative number or a null result.
    template <class Call>
    auto run(Call call) -> decltype(call()) {
        const auto since = std::chrono::steady_clock::now();
        // Looked at before every call too, so that a transfer that never pauses stops;
        // the call then fails at once on the shut socket.
        if (!ended_ && interrupt_.raised()) end(std::string(kCancelled));
        libssh2_session_set_timeout(session_, static_cast<long>(kWaitSlice.count()));
        for (;;) {
            auto result = call();
            if (!timed_out(result) || !go_on(since)) {
                libssh2_session_set_timeout(session_, static_cast<long>(idle_.count()));
                return result;
            }
        }
    }

    // Why the connection was given up ("Cancelled", or the server stopped answering),
    // once it was.
    const std::optional<std::string>& ended() const { return ended_; }
    // The text for a failed call that returned `code`: why the waits ended, or libssh2's.
    std::string text(int code, LIBSSH2_SFTP* sftp) const;
    // Same, for calls that report failure by a null result.
    std::string last_text(LIBSSH2_SFTP* sftp) const;

private:
    template <class R>
    bool timed_out(const R& result) const {
        if constexpr (std::is_pointer_v<R>)
            return result == nullptr && libssh2_session_last_errno(session_) == LIBSSH2_ERROR_TIMEOUT;
        else
            return result == LIBSSH2_ERROR_TIMEOUT;
    }
    // After a slice: whether the call may wait another; if not, the connection is ended.
    bool go_on(std::chrono::steady_clock::time_point since);
    void end(std::string why);

    LIBSSH2_SESSION* session_;
    int socket_;
    Interrupt& interrupt_;
    std::chrono::milliseconds idle_;
    std::optional<std::string> ended_;
};

}  // namespace tarrow
