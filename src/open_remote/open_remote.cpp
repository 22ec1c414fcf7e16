/*
 * Chooses the connector by protocol: ftp and ftps share one, and everything else goes to SFTP.
 * Either result is handed on as an owned Remote, and a failed connect returns early.
 */
#include "open_remote.hpp"

#include "ftp/connect_ftp.hpp"
#include "sftp/connect_sftp.hpp"

namespace tarrow {

Result<std::unique_ptr<Remote>> open_remote(const ConnParams& params, const ConnectPaths& paths,
                                            Interrupt* interrupt) {
    if (params.protocol == Protocol::ftp || params.protocol == Protocol::ftps) {
        auto remote = TRY(connect_ftp(params, interrupt));
        return std::unique_ptr<Remote>(std::move(remote));
    }
    auto remote = TRY(connect_sftp(params, paths, interrupt));
    return std::unique_ptr<Remote>(std::move(remote));
}

}  // namespace tarrow
