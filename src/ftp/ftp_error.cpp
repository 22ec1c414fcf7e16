/*
 * Builds error strings without keeping state, by putting a fixed prefix before a detail, looking a
 * reply's code up in a table or wording an idle time.
 */
#include "ftp_error.hpp"

#include <algorithm>
#include <array>

#include "ftp_reply.hpp"
#include "remote/read_limit.hpp"
#include "remote/utf8.hpp"
#include "remote/wait_limits.hpp"

namespace tarrow::ftp {

namespace {
// Must stay in ascending order, since known_reply_code does a binary search; a code added out of
// place could be missed.
constexpr std::array<int, 46> kKnownCodes = {
    110, 120, 125, 150, 200, 202, 211, 212, 213, 214, 215, 220, 221, 225, 226, 227,
    228, 229, 230, 231, 232, 234, 250, 257, 331, 332, 350, 421, 425, 426, 430, 434,
    450, 451, 452, 500, 501, 502, 503, 504, 530, 532, 550, 551, 552, 553};
}  // namespace

// FtpRemote::read_listing calls this with an empty detail to get the bare prefix and tell a broken
// connection from a refusal, so the detail must stay last.
std::string connection_error(std::string_view detail) {
    return "Connection error: " + std::string(detail);
}

std::string secure_error(std::string_view detail) { return "Secure error: " + std::string(detail); }

int known_reply_code(int code) {
    return std::binary_search(kKnownCodes.begin(), kKnownCodes.end(), code) ? code : 0;
}

std::string unexpected_reply(const Reply& reply) {
    // An unlisted code such as 299 shows as [0], while 550 shows as [550].
    std::string text = "Invalid response: [" + std::to_string(known_reply_code(reply.code)) + "] ";
    if (is_valid_utf8(reply.text)) text += reply.text;
    return text;
}

std::string invalid_address(std::string_view detail) {
    return "Invalid address: " + std::string(detail);
}

std::string listing_too_large() { return "the listing is larger than " + std::string(kReadLimitText); }

std::string listing_stalled(std::chrono::milliseconds idle) {
    return "the listing stalled: the server sent nothing for " + wait_words(idle);
}

// `sending` is true for uploads, where the server takes bytes.
std::string transfer_stalled(std::chrono::milliseconds idle, bool sending) {
    return std::string("the transfer stalled: the server ") + (sending ? "took" : "sent") + " nothing for " +
           wait_words(idle);
}

}  // namespace tarrow::ftp
