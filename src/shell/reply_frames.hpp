#pragma once
// A reply on its way to the page. A listing too long to go whole goes as frames, one a
// line (no frame holds a line break: the writer escapes every one in a string): the
// listing's head (its entries empty), then arrays of the next entries, then an empty
// line for the end. So the page parses each frame while the next is written, and a
// reply cut short is never taken for a whole one.
#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "lib/shell_port.hpp"

namespace tarrow {

// About this much of a listing's entries goes in a frame.
inline constexpr std::size_t kFrameBytes = std::size_t(256) << 10;

// A reply's text, whole.
struct WholeText {
    std::string text;
};

// A listing's first frames, and the entries still to be written as the frames after.
struct Frames {
    std::string written;
    std::unique_ptr<ListingRest> rest;
};

using PageBody = std::variant<WholeText, Frames>;

// What the page is handed for a resolved call: the value's text, or a long listing's
// first frames. Writes nothing that waits: a listing's first entries were written
// when it was made.
PageBody page_body(ReplyValue value);

// About how much memory the body holds.
std::size_t held_bytes(const PageBody& body);

// Writes the frames of `rest` after `written`, and the end, to the socket `fd` as the
// page reads them. False when the reader went away or stopped reading first.
bool write_frames(int fd, const std::string& written, ListingRest& rest);

}  // namespace tarrow
