#include "reply_frames.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace tarrow {

namespace {

// `elements` as a frame; none when there are none.
void append_frame(std::string& out, const std::string& elements) {
    if (elements.empty()) return;
    out += '[';
    out += elements;
    out += "]\n";
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

PageBody start_page_body(std::shared_ptr<StreamedReply> stream, std::size_t limit) {
    std::string head = stream->head();
    std::vector<std::string> pieces;
    std::size_t written = head.size();
    bool more = true;
    while (more && written < limit) {
        pieces.emplace_back();
        more = stream->next(pieces.back(), kFrameBytes);
        written += pieces.back().size();
    }
    if (!more) return {streamed_text(head, pieces), nullptr};
    std::string frames = std::move(head);
    frames += '\n';
    for (const std::string& piece : pieces) append_frame(frames, piece);
    return {std::move(frames), std::move(stream)};
}

bool write_frames(int fd, const std::string& written, StreamedReply& rest) {
    if (!send_all(fd, written)) return false;
    std::string elements, frame;
    for (bool more = true; more;) {
        elements.clear();
        more = rest.next(elements, kFrameBytes);
        frame.clear();
        append_frame(frame, elements);
        if (!send_all(fd, frame)) return false;
    }
    return send_all(fd, "\n");
}

}  // namespace tarrow
