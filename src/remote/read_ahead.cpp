/*
 * Buffers the start of a source and replays it, passing over to the source once given_ reaches the
 * buffer's end. The callables from reader and rewind share given_ through this, so the object must
 * outlive both and stay in place.
 */
#include "read_ahead.hpp"

#include <algorithm>

namespace tarrow {

Result<ReadAhead> ReadAhead::read(const Reader& source, std::size_t limit) {
    ReadAhead ahead(source);
    // Exactly `limit` bytes still need another read, since only a read of 0 sets whole_.
    while (ahead.bytes_.size() <= limit) {
        const std::size_t had = ahead.bytes_.size();
        ahead.bytes_.resize(had + kChunkSize);
        std::size_t got = TRY(ahead.source_(std::span<char>(ahead.bytes_.data() + had, kChunkSize)));
        got = std::min(got, kChunkSize);
        ahead.bytes_.resize(had + got);
        if (got == 0) {
            ahead.whole_ = true;
            break;
        }
    }
    return ahead;
}

Reader ReadAhead::reader() {
    return [this](std::span<char> buf) -> Result<std::size_t> {
        if (given_ == bytes_.size()) return source_(buf);
        const std::size_t n = std::min(buf.size(), bytes_.size() - given_);
        std::copy_n(bytes_.data() + given_, n, buf.data());
        given_ += n;
        return n;
    };
}

Rewind ReadAhead::rewind(const Rewind& source_rewind) {
    if (!source_rewind) return {};
    return [this, source_rewind]() -> Status {
        TRY_VOID(source_rewind());
        // Reached only when the source has rewound; a failure leaves given_ unchanged.
        given_ = bytes_.size();
        return {};
    };
}

}  // namespace tarrow
