#include "ssh_handshake.hpp"

#include <sys/types.h>

#include <algorithm>
#include <string>

#include "ssh_error.hpp"

namespace tarrow {

namespace {

// The server's first bytes are kept while the handshake runs: its identification line
// and KEXINIT come in the clear, and they are all that tells what it offered when no
// algorithm is common. libssh2 reads through this callback, which hands each read to
// libssh2's own one and keeps a copy of the start.
struct FirstBytes {
    using RecvFn = ssize_t (*)(libssh2_socket_t, void*, size_t, int, void**);
    RecvFn library_recv = nullptr;
    void* session_abstract = nullptr;  // what libssh2's own reader expects to see
    std::string bytes;
    static constexpr std::size_t kKeep = 64 * 1024;
};

ssize_t keep_first_bytes(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract) {
    auto* first = static_cast<FirstBytes*>(*abstract);
    void* ours = *abstract;
    *abstract = first->session_abstract;
    ssize_t n = first->library_recv(socket, buffer, length, flags, abstract);
    *abstract = ours;
    if (n > 0 && first->bytes.size() < FirstBytes::kKeep) {
        std::size_t room = FirstBytes::kKeep - first->bytes.size();
        first->bytes.append(static_cast<const char*>(buffer), std::min(static_cast<std::size_t>(n), room));
    }
    return n;
}

Status set_preferences(LIBSSH2_SESSION* session, const MethodPrefs& prefs) {
    const std::pair<int, std::string_view> settings[] = {
        {LIBSSH2_METHOD_KEX, prefs.kex},          {LIBSSH2_METHOD_HOSTKEY, prefs.host_keys},
        {LIBSSH2_METHOD_CRYPT_CS, prefs.ciphers}, {LIBSSH2_METHOD_CRYPT_SC, prefs.ciphers},
        {LIBSSH2_METHOD_MAC_CS, prefs.macs},      {LIBSSH2_METHOD_MAC_SC, prefs.macs},
    };
    for (const auto& [kind, list] : settings) {
        // The lists are literals: a failure means a libssh2 that lacks all of one kind.
        if (int rc = libssh2_session_method_pref(session, kind, std::string(list).c_str()); rc != 0)
            return fail("SSH handshake failed: " + ssh_error(session, rc));
    }
    return {};
}

}  // namespace

Status ssh_handshake(LIBSSH2_SESSION* session, const Socket& socket, SshWaits& waits, const MethodPrefs& prefs) {
    TRY_VOID(set_preferences(session, prefs));

    void** abstract = libssh2_session_abstract(session);
    FirstBytes first;
    first.session_abstract = *abstract;
    first.library_recv = reinterpret_cast<FirstBytes::RecvFn>(libssh2_session_callback_set2(
        session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<libssh2_cb_generic*>(&keep_first_bytes)));
    *abstract = &first;
    int rc = waits.run([&] { return libssh2_session_handshake(session, socket.get()); });
    // libssh2's own reader again, and the abstract pointer as it was.
    libssh2_session_callback_set2(session, LIBSSH2_CALLBACK_RECV,
                                  reinterpret_cast<libssh2_cb_generic*>(first.library_recv));
    *abstract = first.session_abstract;
    if (rc == 0) return {};

    std::string text = "SSH handshake failed: " + waits.text(rc, nullptr);
    if (auto offer = parse_kex_offer(first.bytes)) {
        std::string unmatched = unmatched_offer(*offer, prefs);
        if (!unmatched.empty())
            text += " (the server offers only algorithms this client does not enable: " + unmatched + ")";
    }
    return fail(text);
}

}  // namespace tarrow
