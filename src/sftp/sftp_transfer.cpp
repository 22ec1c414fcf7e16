#include "sftp_transfer.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "ssh_error.hpp"

namespace tarrow {

Status download_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* handle,
                       const Writer& writer, const Progress& progress) {
    std::vector<char> buffer(kDownloadBlock);
    for (;;) {
        ssize_t got = libssh2_sftp_read(handle, buffer.data(), buffer.size());
        if (got < 0) return fail(ssh_error(session, static_cast<int>(got), sftp));
        if (got == 0) return {};
        std::size_t total = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at < total;) {
            std::size_t piece = std::min(kChunkSize, total - at);
            TRY_VOID(writer(std::span<const char>(buffer.data() + at, piece)));
            if (!progress(piece)) return fail(kCancelled);
            at += piece;
        }
    }
}

UploadOutcome upload_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp,
                            LIBSSH2_SFTP_HANDLE* handle, const Reader& reader,
                            const Progress& progress) {
    std::vector<char> buffer(kUploadWindow);
    // [begin, end) is read from the reader but not yet acknowledged by the server;
    // libssh2 remembers which of it is already on the wire.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::deque<std::size_t> chunks;  // reader chunks not yet fully acknowledged
    std::size_t front_acked = 0;     // acknowledged bytes of chunks.front()
    bool source_done = false;

    for (;;) {
        // Moving the unacknowledged tail to the front only once half the buffer is
        // acknowledged keeps the copying to about one byte moved per byte sent.
        if (!source_done && begin >= buffer.size() / 2) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        while (!source_done && buffer.size() - end >= kChunkSize) {
            auto got = reader(std::span<char>(buffer.data() + end, kChunkSize));
            if (!got) return {UploadEnd::failed, std::move(got).error()};
            std::size_t n = std::min(*got, kChunkSize);
            if (n == 0) {
                source_done = true;
                break;
            }
            end += n;
            chunks.push_back(n);
        }
        if (begin == end) return {};

        ssize_t acked = libssh2_sftp_write(handle, buffer.data() + begin, end - begin);
        if (acked < 0) return {UploadEnd::failed, ssh_error(session, static_cast<int>(acked), sftp)};
        begin += static_cast<std::size_t>(acked);
        front_acked += static_cast<std::size_t>(acked);
        while (!chunks.empty() && front_acked >= chunks.front()) {
            std::size_t len = chunks.front();
            front_acked -= len;
            chunks.pop_front();
            if (!progress(len)) return {UploadEnd::cancelled, kCancelled};
        }
    }
}

}  // namespace tarrow
