#include "connect_sftp.hpp"

namespace tarrow {

Result<std::unique_ptr<Remote>> connect_sftp(const ConnParams&, const ConnectPaths&) {
    return fail("SFTP is not available in this build yet");
}

}  // namespace tarrow
