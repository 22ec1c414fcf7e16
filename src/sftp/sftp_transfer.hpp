#pragma once
// Moving a file's bytes over an open SFTP handle. The user-facing unit stays the
// 65,536-byte chunk (one writer/reader call and one progress call each), but
// libssh2 is handed larger blocks so that it keeps many requests in flight: one
// request at a time leaves the link idle for a round trip per chunk.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstddef>

#include "remote/remote.hpp"

namespace tarrow {

// Bytes asked of libssh2 per read; it keeps four times this much requested
// (8 MiB, its upper limit).
inline constexpr std::size_t kDownloadBlock = 2u << 20;
// Bytes of reader chunks kept in libssh2's write pipeline.
inline constexpr std::size_t kUploadWindow = 4u << 20;

// Reads the whole file and hands it to `writer` in chunks of at most 65,536
// bytes, with a progress call after each; "Cancelled" when progress says stop.
Status download_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* handle,
                       const Writer& writer, const Progress& progress);

enum class UploadEnd { done, failed, cancelled };

// Writes everything `reader` gives; progress is called with each reader chunk's
// length once the server has acknowledged all of it. On `cancelled` the caller
// removes the partial file.
struct UploadOutcome {
    UploadEnd end = UploadEnd::done;
    std::string error;
};
UploadOutcome upload_handle(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp,
                            LIBSSH2_SFTP_HANDLE* handle, const Reader& reader,
                            const Progress& progress);

}  // namespace tarrow
