#pragma once
// Moving a file's bytes over an open SFTP handle. The user-facing unit stays the
// 65,536-byte chunk (one writer/reader call and one progress call each), while
// libssh2 keeps a window of requests in flight sized to the link's measured
// rate: one request at a time would leave the link idle for a round trip per
// chunk, and a fixed large window makes a cancel wait for seconds of queued data
// on a slow link and floods a small file with requests past its end.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <optional>

#include "link_rate.hpp"
#include "remote/remote.hpp"
#include "ssh_waits.hpp"

namespace tarrow {

// Reads the whole file and hands it to `writer` in chunks of 65,536 bytes (the
// last one shorter) on a thread of its own (write_behind.hpp), with a progress call
// for each chunk that has arrived; "Cancelled" when progress says stop. It returns
// only once the writer is done. `size`, when known, bounds the requests sent ahead. The caller
// closes the handle, which lets libssh2 discard replies still on their way.
Status download_handle(SshWaits& waits, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* handle,
                       std::optional<std::uint64_t> size, LinkRate& rate, const Writer& writer,
                       const Progress& progress);

enum class UploadEnd { done, failed, cancelled };

// Writes everything `reader` gives; progress is called with each reader chunk's
// length once the server has acknowledged all of it. On `cancelled` the caller
// removes the partial file.
struct UploadOutcome {
    UploadEnd end = UploadEnd::done;
    std::string error;
};
UploadOutcome upload_handle(SshWaits& waits, LIBSSH2_SFTP* sftp,
                            LIBSSH2_SFTP_HANDLE* handle, LinkRate& rate, const Reader& reader,
                            const Progress& progress);

}  // namespace tarrow
