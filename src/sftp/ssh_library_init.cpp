/*
 * Sets up OpenSSL and libssh2 once per process and leaves libssh2's clean-up to process exit.
 */
#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>

#include "ssh_handles.hpp"

namespace tarrow {

void ssh_library_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // NO_ATEXIT stops OpenSSL from registering its own exit clean-up, so its state outlives
        // libssh2_exit.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT, nullptr);
        libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
        std::atexit([] { libssh2_exit(); });
    });
}

}  // namespace tarrow
