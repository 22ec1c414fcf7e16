/*
 * Decides after a timed-out slice whether run() may repeat its call, and words the failure; once
 * ended_ is set, its text replaces whatever libssh2 reports.
 */
#include "ssh_waits.hpp"

#include <sys/socket.h>

#include "ssh_error.hpp"

namespace tarrow {

bool SshWaits::go_on(std::chrono::steady_clock::time_point since) {
    // `since` is the start of run(), so all slices of one call count together against idle_.
    if (ended_) return false;
    if (interrupt_.raised())
        end(std::string(kCancelled));
    else if (std::chrono::steady_clock::now() - since >= idle_)
        end(silent_server(idle_));
    else
        return true;
    return false;
}

void SshWaits::end(std::string why) {
    // Only shut down, not closed: the descriptor still belongs to its owner.
    ended_ = std::move(why);
    ::shutdown(socket_, SHUT_RDWR);
}

std::string SshWaits::text(int code, LIBSSH2_SFTP* sftp) const {
    return ended_ ? *ended_ : ssh_error(session_, code, sftp);
}

std::string SshWaits::last_text(LIBSSH2_SFTP* sftp) const {
    return ended_ ? *ended_ : ssh_last_error(session_, sftp);
}

}  // namespace tarrow
