#pragma once
// The start of an upload's source, read before anything is sent: it tells a small
// file (the whole of it within a limit) from a larger one, whose bytes the reader()
// then gives again, followed by the rest of the source.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "remote.hpp"

namespace tarrow {

class ReadAhead {
public:
    // Reads `source` until its end or until more than `limit` bytes came; the
    // source's failure is this one's.
    static Result<ReadAhead> read(const Reader& source, std::size_t limit);

    // The source ended within the limit: bytes() is all of it.
    bool whole() const { return whole_; }
    std::span<const char> bytes() const { return bytes_; }

    // The bytes read ahead, then the source. Valid while this object lives where it is.
    Reader reader();
    // The source's own rewind: the source starts again at its first byte, so what was
    // read ahead is not given again.
    Rewind rewind(const Rewind& source_rewind);

private:
    explicit ReadAhead(Reader source) : source_(std::move(source)) {}

    Reader source_;
    std::vector<char> bytes_;
    std::size_t given_ = 0;  // of bytes_, handed out by reader()
    bool whole_ = false;
};

}  // namespace tarrow
