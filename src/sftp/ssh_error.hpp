#pragma once
// Every libssh2 failure reaches the user as "[{code}] {message}", with the code
// Session(n) for a session error or SFTP(n) for a status the server sent.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// libssh2's fixed text for a session error number, or "unknown error".
std::string_view session_error_name(int code);

// The server's SFTP status as text, or "unknown error".
std::string_view sftp_status_name(unsigned long status);

// "[Session(code)] message": `library_message` is libssh2's own last message when
// its last error number is `code` (absent otherwise); an invalid UTF-8 message is
// replaced by a fixed text.
std::string format_session_error(int code, std::optional<std::string_view> library_message);

// "[SFTP(status)] status text".
std::string format_sftp_error(unsigned long status);

// The text for a failed libssh2 call that returned `code`; an SFTP protocol error
// becomes the status the server reported when `sftp` is given.
std::string ssh_error(LIBSSH2_SESSION* session, int code, LIBSSH2_SFTP* sftp = nullptr);

// Same, for calls that report failure by a null result: the session's last error.
std::string ssh_last_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp = nullptr);

// Texts we make ourselves in libssh2's form.
inline constexpr int kSessionInvalid = LIBSSH2_ERROR_INVAL;  // -34
std::string nul_in_text_error();
std::string nul_in_path_error();

}  // namespace tarrow
