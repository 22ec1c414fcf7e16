#include "connect_ftp.hpp"

namespace tarrow {

Result<std::unique_ptr<Remote>> connect_ftp(const ConnParams&) {
    return fail("FTP is not available in this build yet");
}

}  // namespace tarrow
