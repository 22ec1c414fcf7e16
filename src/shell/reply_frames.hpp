#pragma once
// A streamed reply on its way to the page. The page takes it as frames, one a line (no
// frame holds a line break: the writer escapes every one in a string): the reply's
// head (the object with its long array empty), then arrays of the next elements, then
// an empty line for the end. So the page parses each frame while the next is written,
// and a reply cut short is never taken for a whole one.
#include <cstddef>
#include <memory>
#include <string>

#include "json/json_value.hpp"

namespace tarrow {

// About this much of a reply's elements goes in a frame.
inline constexpr std::size_t kFrameBytes = std::size_t(256) << 10;

struct PageBody {
    std::string text;                     // the whole reply's text, or the frames written so far
    std::shared_ptr<StreamedReply> rest;  // with frames: what is left to write, else null
};

// Reads `stream` until it ends or about `limit` bytes were written: the whole text if it
// ended, else its first frames and the rest.
PageBody start_page_body(std::shared_ptr<StreamedReply> stream, std::size_t limit);

// Writes the frames of `rest` after `written`, and the end, to the socket `fd` as the
// page reads them. False when the reader went away first.
bool write_frames(int fd, const std::string& written, StreamedReply& rest);

}  // namespace tarrow
