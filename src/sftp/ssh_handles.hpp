#pragma once
// One owner for every libssh2 and socket handle, so each failure path releases
// exactly what was made before it.
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "remote/unique_fd.hpp"

namespace tarrow {


using Socket = UniqueFd;

struct SessionFree {
    void operator()(LIBSSH2_SESSION* s) const { libssh2_session_free(s); }
};
struct SftpShutdown {
    void operator()(LIBSSH2_SFTP* s) const { libssh2_sftp_shutdown(s); }
};
struct SftpHandleClose {
    void operator()(LIBSSH2_SFTP_HANDLE* h) const { libssh2_sftp_close_handle(h); }
};
struct KnownHostsFree {
    void operator()(LIBSSH2_KNOWNHOSTS* k) const { libssh2_knownhost_free(k); }
};
struct AgentFree {
    void operator()(LIBSSH2_AGENT* a) const {
        libssh2_agent_disconnect(a);
        libssh2_agent_free(a);
    }
};

using SessionPtr = std::unique_ptr<LIBSSH2_SESSION, SessionFree>;
using SftpPtr = std::unique_ptr<LIBSSH2_SFTP, SftpShutdown>;
using SftpHandlePtr = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleClose>;
using KnownHostsPtr = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree>;
using AgentPtr = std::unique_ptr<LIBSSH2_AGENT, AgentFree>;

// The socket, the session on it and the SFTP channel, released in reverse order.
struct SshConnection {
    Socket socket;
    SessionPtr session;
    SftpPtr sftp;

    SshConnection() = default;
    SshConnection(SshConnection&&) = default;
    SshConnection& operator=(SshConnection&&) = delete;
    ~SshConnection() {
        sftp.reset();
        session.reset();
        socket.reset();
    }
};

// OpenSSL first, then libssh2 without its own crypto set-up; once per process,
// later callers wait for the first.
void ssh_library_init();

}  // namespace tarrow
