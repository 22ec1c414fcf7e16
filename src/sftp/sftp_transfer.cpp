#include "sftp_transfer.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "ssh_error.hpp"

namespace tarrow {

Status download_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* handle,
                       const Writer& writer, const Progress& progress) {
    // libssh2 answers each read with one server reply (about 30,000 bytes) and
    // keeps four times the asked length in flight, so every call asks for a large
    // block and the replies are gathered into whole 65,536-byte chunks.
    std::vector<char> buffer(kChunkSize + kDownloadBlock);
    std::size_t filled = 0;
    auto hand_out = [&](std::size_t at, std::size_t length) -> Status {
        TRY_VOID(writer(std::span<const char>(buffer.data() + at, length)));
        if (!progress(length)) return fail(kCancelled);
        return {};
    };
    for (;;) {
        ssize_t got = libssh2_sftp_read(handle, buffer.data() + filled, kDownloadBlock);
        if (got < 0) return fail(ssh_error(session, static_cast<int>(got), sftp));
        if (got == 0) {
            if (filled > 0) TRY_VOID(hand_out(0, filled));
            return {};
        }
        filled += static_cast<std::size_t>(got);
        std::size_t at = 0;
        for (; filled - at >= kChunkSize; at += kChunkSize) TRY_VOID(hand_out(at, kChunkSize));
        if (at > 0) {
            std::memmove(buffer.data(), buffer.data() + at, filled - at);
            filled -= at;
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

    auto write_some = [&]() -> Status {
        ssize_t acked = libssh2_sftp_write(handle, buffer.data() + begin, end - begin);
        if (acked < 0) return fail(ssh_error(session, static_cast<int>(acked), sftp));
        begin += static_cast<std::size_t>(acked);
        front_acked += static_cast<std::size_t>(acked);
        return {};
    };
    // libssh2 may have sent part of a write request when it returned; closing the
    // handle then would leave half a request in the stream and wreck the session.
    // So before stopping early, everything handed to it is written out.
    auto settle = [&]() {
        while (begin < end && write_some()) {
        }
    };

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
            if (!got) {
                settle();
                return {UploadEnd::failed, std::move(got).error()};
            }
            std::size_t n = std::min(*got, kChunkSize);
            if (n == 0) {
                source_done = true;
                break;
            }
            end += n;
            chunks.push_back(n);
        }
        if (begin == end) return {};

        if (auto written = write_some(); !written) return {UploadEnd::failed, written.error()};
        while (!chunks.empty() && front_acked >= chunks.front()) {
            std::size_t len = chunks.front();
            front_acked -= len;
            chunks.pop_front();
            if (!progress(len)) {
                settle();
                return {UploadEnd::cancelled, kCancelled};
            }
        }
    }
}

}  // namespace tarrow
