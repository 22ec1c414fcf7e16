#pragma once
// posix-rename@openssh.com: the one SFTP rename that replaces its target in a single
// step (the protocol's own rename refuses an existing target on OpenSSH). libssh2 1.10
// neither sends extension requests of our choosing nor tells which extensions the
// server offers, so this speaks SFTP itself over a second channel of the same session:
// the server's version reply lists its extensions, then each rename is one request and
// its status reply. Both channels are used one after the other, never at once.
#include <libssh2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "remote/result.hpp"

namespace tarrow {

class PosixRename {
public:
    // The channel, when the server offers the extension; null otherwise (or when the
    // channel cannot be opened: the caller renames its own way then).
    static std::unique_ptr<PosixRename> open(LIBSSH2_SESSION* session);
    ~PosixRename();
    PosixRename(const PosixRename&) = delete;
    PosixRename& operator=(const PosixRename&) = delete;

    // "[SFTP(n)] status text" when the server refuses, the session error's text when
    // the channel fails.
    Status rename(const std::string& from, const std::string& to);

private:
    PosixRename(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) : session_(session), channel_(channel) {}
    Status write_packet(const std::string& body);
    Result<std::string> read_packet();

    LIBSSH2_SESSION* session_;
    LIBSSH2_CHANNEL* channel_;
    std::uint32_t next_id_ = 1;
};

}  // namespace tarrow
