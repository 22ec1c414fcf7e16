#pragma once
// Reading one FTP reply out of the bytes of the control connection, without I/O:
// the caller feeds what it has read and learns whether the reply is complete.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarrow::ftp {

inline constexpr std::size_t kReplyCap = 262144;

struct Reply {
    int code = 0;
    std::string text;  // every line as received, codes and line ends included
};

class ReplyReader {
public:
    enum class Step { more, done, failed };

    // Takes bytes up to the end of the reply at most; `used` tells how many were taken,
    // the rest belong to whatever follows on the connection.
    Step feed(std::string_view data, std::size_t& used);
    // The peer closed the connection before the reply was complete.
    Step end_of_stream();

    // The finished reply (after Step::done); the reader is ready for the next one.
    Reply take();
    // The full error text (after Step::failed).
    const std::string& error() const { return error_; }

private:
    Step line_done();
    Step failed(std::string text);

    std::string text_;
    std::size_t line_start_ = 0;
    bool first_line_done_ = false;
    int code_ = 0;
    std::string error_;
};

// Telnet IAC doubling undone: every pair of 0xFF bytes becomes one.
std::string halve_iac(std::string_view bytes);

// Whether a FEAT reply's text lists the feature `name` (its first word, in any case).
bool feature_listed(std::string_view feat_text, std::string_view name);

}  // namespace tarrow::ftp
