/*
 * Turns libssh2's error numbers into texts of two forms, "[Session(code)] message" and
 * "[SFTP(status)] name". ssh_error chooses between them and looks up the details in the session or
 * SFTP handle; the format functions only build the text. libssh2 keeps just the latest error, so
 * ask for the text before making another call on the same session.
 */
#include "ssh_error.hpp"

#include <array>
#include <climits>

#include "remote/utf8.hpp"

namespace tarrow {

namespace {

// libssh2's error numbers -2 .. -51, in order.
constexpr std::array<std::string_view, 50> kSessionNames = {
    "banner recv failure", "banner send failure", "invalid mac", "kex failure",
    "alloc failure", "socket send failure", "key exchange failure", "timed out",
    "hostkey init error", "hostkey sign error", "decrypt error", "socket disconnected",
    "protocol error", "password expired", "file error", "bad method name",
    "authentication failed", "public key unverified", "channel out of order",
    "channel failure", "request denied", "unknown channel error", "window exceeded",
    "packet exceeded", "closed channel", "eof sent", "scp protocol error", "zlib error",
    "socket timeout", "sftp protocol error", "request denied", "method not supported",
    "invalid", "invalid poll type", "public key protocol error", "operation would block",
    "buffer too small", "bad use error", "compression error", "out of bounds",
    "invalid agent protocol", "error receiving on socket", "bad encrypt", "bad socket",
    "known hosts error", "channel window full", "keyfile auth failed",
    "unable to get random bytes", "missing userauth banner", "algorithm unsupported",
};

// SFTP status codes 1 .. 21, in order.
constexpr std::array<std::string_view, 21> kSftpNames = {
    "end of file", "no such file", "permission denied", "failure", "bad message",
    "no connection", "connection lost", "operation unsupported", "invalid handle",
    "no such path", "file already exists", "file is write protected", "no media available",
    "no space on filesystem", "quota exceeded", "unknown principal", "lock conflict",
    "directory not empty", "not a directory", "invalid filename", "link loop",
};

}  // namespace

std::string_view session_error_name(int code) {
    // -2 is at index 0 and -51 at 49, so -33 gives index 31, "method not supported". The range is
    // tested before the sign is turned, which would overflow for INT_MIN.
    if (code <= -2 && code >= -51) return kSessionNames[static_cast<std::size_t>(-code - 2)];
    return "unknown error";
}

std::string_view sftp_status_name(unsigned long status) {
    // Status 2 is at index 1, "no such file"; 0 is kept out, as 0 - 1 would wrap.
    if (status >= 1 && status <= kSftpNames.size()) return kSftpNames[status - 1];
    return "unknown error";
}

// Without a library message the table's name is used: -9 gives "[Session(-9)] timed out". A
// message that is not valid UTF-8 is replaced whole, so its bytes do not reach the text.
std::string format_session_error(int code, std::optional<std::string_view> library_message) {
    std::string message;
    if (!library_message)
        message = session_error_name(code);
    else if (!is_valid_utf8(*library_message))
        message = "<failed to fetch the error message>";
    else
        message = *library_message;
    return "[Session(" + std::to_string(code) + ")] " + message;
}

std::string format_sftp_error(unsigned long status) {
    return "[SFTP(" + std::to_string(status) + ")] " + std::string(sftp_status_name(status));
}

std::string ssh_error(LIBSSH2_SESSION* session, int code, LIBSSH2_SFTP* sftp) {
    // This code says only that the server answered with an SFTP status; the status itself is kept
    // by the SFTP handle. Without that handle the session's text has to do.
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp)
        return format_sftp_error(libssh2_sftp_last_error(sftp));
    std::optional<std::string_view> library_message;
    if (session) {
        char* msg = nullptr;
        int len = 0;
        // The 0 asks for no copy: `msg` points into the session's memory and must not be freed
        // here.
        int last = libssh2_session_last_error(session, &msg, &len, 0);
        // The stored message is used only if it belongs to `code`; otherwise an earlier failure's
        // words would stand beside this number.
        if (last == code && msg && len >= 0)
            library_message = std::string_view(msg, static_cast<std::size_t>(len));
    }
    return format_session_error(code, library_message);
}

std::string ssh_last_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
    // INT_MIN is outside the table, so a missing session gives "unknown error".
    int code = session ? libssh2_session_last_errno(session) : INT_MIN;
    return ssh_error(session, code, sftp);
}

// Needs no session, as ssh_authenticate finds the NUL byte before it sends a request.
std::string nul_in_text_error() {
    return format_session_error(
        kSessionInvalid, "provided data contained a nul byte and could not be used as as string");
}

std::string nul_in_path_error() {
    return format_session_error(kSessionInvalid, "path provided contains a 0 byte");
}

}  // namespace tarrow
