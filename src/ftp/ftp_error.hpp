#pragma once
// Every error text of the FTP client is made here, so the forms users see stay in one place.
#include <chrono>
#include <string>
#include <string_view>

namespace tarrow::ftp {

struct Reply;

inline constexpr std::string_view kInvalidSyntax = "Response contains an invalid syntax";
inline constexpr std::string_view kDataAlreadyOpen = "Data connection is already open";
inline constexpr std::string_view kCrLfInCommand = "FTP command must not contain CR or LF";
inline constexpr std::string_view kNulInCommand = "FTP command must not contain a NUL byte";
inline constexpr std::string_view kClosedBeforeResponse = "connection closed before the response";
inline constexpr std::string_view kClosedDuringMultiline = "connection closed during multiline response";
inline constexpr std::string_view kTimedOut = "connection timed out";

// "Connection error: " and the system's, the TLS layer's or one of our fixed texts.
std::string connection_error(std::string_view detail);
// "Secure error: " and the TLS layer's text.
std::string secure_error(std::string_view detail);
// "Invalid response: [code] text"; code 0 for codes we do not know, no text
// when the reply is not valid UTF-8.
std::string unexpected_reply(const Reply& reply);
std::string invalid_address(std::string_view detail);
// A listing cut short on our side: it outgrew kReadLimit, or the server sent nothing
// for `idle`.
std::string listing_too_large();
std::string listing_stalled(std::chrono::milliseconds idle);
// A file's data connection that carried nothing for `idle`, our way or the server's.
std::string transfer_stalled(std::chrono::milliseconds idle, bool sending);

// The reply code as the client names it: itself when known, otherwise 0.
int known_reply_code(int code);

}  // namespace tarrow::ftp
