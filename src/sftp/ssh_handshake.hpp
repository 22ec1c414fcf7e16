#pragma once
// The SSH handshake on a new session, with this client's algorithm preferences.
#include <libssh2.h>

#include "kex_offer.hpp"
#include "remote/result.hpp"
#include "ssh_handles.hpp"
#include "ssh_waits.hpp"

namespace tarrow {

// Sets the algorithms to use (the enabled ones, kex_offer.hpp; a benchmark may narrow
// them) and runs the handshake. A failure is "SSH handshake failed: {SSH library error
// text}", followed, when the server and these preferences have no algorithm of some
// kind in common, by what the server offered for it. The handshake waits as `waits` lets it.
Status ssh_handshake(LIBSSH2_SESSION* session, const Socket& socket, SshWaits& waits,
                     const MethodPrefs& prefs = enabled_methods());

}  // namespace tarrow
