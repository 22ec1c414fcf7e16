/*
 * Turns a reply value into a body for the page and writes a long listing out piece by piece.
 * page_body() makes either a whole text or the first frames with the source of the rest;
 * write_frames() later sends both through a socket.
 */
#include "reply_frames.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace tarrow {

namespace {

// `elements` as a frame; none when there are none.
void append_frame(std::string& out, const std::string& elements) {
    if (elements.empty()) return;
    // The elements 1,2 become the line [1,2].
    out += '[';
    out += elements;
    out += "]\n";
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed reader into an error here instead of a SIGPIPE, which by
        // default ends the process. A send may take only part of the data, hence the loop.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // gone, or nothing taken within the socket's send timeout
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

PageBody page_body(ReplyValue value) {
    if (auto* json = std::get_if<Json>(&value)) return WholeText{json_text(*json)};
    StreamedListing& listing = std::get<StreamedListing>(value);
    if (!listing.rest) return WholeText{listing_text(listing.head, listing.first)};
    Frames frames{std::move(listing.head), std::move(listing.rest)};
    frames.written += '\n';
    for (const std::string& piece : listing.first) append_frame(frames.written, piece);
    return frames;
}

std::size_t held_bytes(const PageBody& body) {
    if (auto* whole = std::get_if<WholeText>(&body)) return whole->text.size();
    const Frames& frames = std::get<Frames>(body);
    // page_body() makes Frames only when there is a rest, so the pointer is set.
    return frames.written.size() + frames.rest->held_bytes();
}

bool write_frames(int fd, const std::string& written, ListingRest& rest) {
    if (!send_all(fd, written)) return false;
    std::string elements, frame;
    for (bool more = true; more;) {
        elements.clear();
        // Elements that come along with a final false are still sent below before the loop ends.
        more = rest.next(elements, kFrameBytes);
        frame.clear();
        append_frame(frame, elements);
        if (!send_all(fd, frame)) return false;
    }
    return send_all(fd, "\n");
}

}  // namespace tarrow
