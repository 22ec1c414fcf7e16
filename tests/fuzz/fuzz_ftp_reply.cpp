// Reply reader and PASV reply: arbitrary bytes from a server, in arbitrary slices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ftp/data_channel.hpp"
#include "ftp/ftp_error.hpp"
#include "ftp/ftp_reply.hpp"
#include "remote/utf8.hpp"
#include "remote/text_trim.hpp"

using namespace tarrow::ftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Guards both the read of data[0] and size - 1, which would wrap around at zero.
    if (size == 0) return 0;
    // The first byte picks the slice size, as the network might split the stream.
    std::size_t slice = data[0] % 17 + 1;
    std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
    ReplyReader reader;
    std::size_t at = 0;
    // Each round resumes at the first byte the reader has not used, so one slice can end a reply
    // and also begin the next. A first byte of 20 gives slices of 20 % 17 + 1 = 4 bytes.
    while (at < wire.size()) {
        std::size_t used = 0;
        std::string_view chunk = wire.substr(at, std::min(slice, wire.size() - at));
        auto step = reader.feed(chunk, used);
        // Claiming more than was offered would push the position past the input.
        if (used > chunk.size()) std::abort();
        at += used;
        if (step == ReplyReader::Step::done) {
            Reply reply = reader.take();
            if (reply.text.size() > kReplyCap || reply.code < 0 || reply.code > 999) std::abort();
            (void)unexpected_reply(reply);
            (void)parse_pasv_reply(reply.text);
            // Repair comes last, so the check covers whatever bytes halve_iac leaves.
            std::string shown = tarrow::repair_utf8(halve_iac(reply.text));
            if (!tarrow::is_valid_utf8(shown)) std::abort();
            (void)tarrow::trim_white_space(shown);
        } else if (step == ReplyReader::Step::failed) {
            // A failure must come with a text, and nothing more is fed after it.
            if (reader.error().empty()) std::abort();
            break;
        } else if (used != chunk.size()) {
            std::abort();
        }
    }
    (void)reader.end_of_stream();
    return 0;
}
