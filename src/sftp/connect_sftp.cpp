/*
 * Takes connection parameters to a logged-in SFTP remote in a fixed order: resolve, socket,
 * handshake, host-key check, login, SFTP channel. The first step that fails ends the connect with
 * its error text. The host key is checked before login, so no credential goes to a server whose
 * key was refused. Socket, session and channel gather in one SshConnection, which moves into the
 * SftpRemote together with a callback that can repeat the whole connect.
 */
#include "connect_sftp.hpp"

#include <climits>

#include "host_key_check.hpp"
#include "remote/resolve_addr.hpp"
#include "remote/wait_limits.hpp"
#include "sftp_remote.hpp"
#include "ssh_auth.hpp"
#include "ssh_banner.hpp"
#include "ssh_error.hpp"
#include "ssh_handshake.hpp"
#include "ssh_socket.hpp"
#include "remote/text_trim.hpp"

namespace tarrow {

namespace {
constexpr std::chrono::milliseconds kConnectLimit{15000};
}  // namespace

Result<std::unique_ptr<Remote>> connect_sftp(const ConnParams& params, const ConnectPaths& paths,
                                             Interrupt* interrupt) {
    std::string user = trim_white_space(params.user);
    if (user.empty()) return fail("SFTP needs a username");

    // Stands in when the caller passes no interrupt, so the later steps can take a reference;
    // nothing here raises it.
    Interrupt unwatched;
    Interrupt& watched = interrupt ? *interrupt : unwatched;
    SocketAddr addr = TRY(resolve_addr(params.host, params.port, interrupt));
    SshConnection conn;
    conn.socket = TRY(connect_ssh_socket(addr, params.host, params.port, kConnectLimit, &watched));

    ssh_library_init();
    conn.session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!conn.session) return fail(format_session_error(INT_MIN, "no other error listed"));
    LIBSSH2_SESSION* session = conn.session.get();
    libssh2_session_set_timeout(session, static_cast<long>(kIdleLimit.count()));
    SshWaits waits(session, conn.socket.get(), watched);
    // What a failed step says: its own text, or only "Cancelled" when the connect was cut short.
    auto said = [&waits](std::string text) { return waits.ended() == kCancelled ? std::string(kCancelled) : text; };

    if (auto shook = ssh_handshake(session, conn.socket, waits); !shook) return fail(said(std::move(shook).error()));

    auto key = session_host_key(session);
    if (!key) return fail("Server sent no host key");
    TRY_VOID(verify_host_key(session, *key, params, paths));

    if (auto in = ssh_authenticate(session, user, params, paths, waits); !in) return fail(said(std::move(in).error()));

    // Read after the login because the server sends its banner during authentication.
    std::optional<std::string> banner = user_auth_banner(session);

    conn.sftp.reset(waits.run([session] { return libssh2_sftp_init(session); }));
    if (!conn.sftp) return fail(said("Server has no SFTP subsystem: " + waits.last_text(nullptr)));

    // Trusting a key is a one-time answer of the user's; a later connect finds it stored.
    SftpRemote::Reopen reopen = [params, paths](Interrupt* cut) {
        // The captured params are const inside the lambda, so the answer is cleared on a second
        // copy. If the stored entry is gone by then, the reconnect fails with HOSTKEY_UNKNOWN
        // instead of saving the key again.
        ConnParams again = params;
        again.trust_host_key.reset();
        return connect_sftp(again, paths, cut);
    };
    return std::unique_ptr<Remote>(std::make_unique<SftpRemote>(std::move(conn), std::move(banner), std::move(reopen)));
}

}  // namespace tarrow
