#pragma once
// Decides whether the server's host key lets the connect go on: a match in either
// known-hosts file accepts it, a different stored key refuses it for good, and an
// unknown key is saved and accepted only when the user trusted this fingerprint.
#include <optional>
#include <string>

#include "host_key.hpp"
#include "known_hosts.hpp"
#include "remote/conn_params.hpp"
#include "remote/result.hpp"

namespace tarrow {

enum class HostKeyVerdict { accept, trust, changed, unknown };

// `user` is absent when the user's file took no part (no home folder, or the file
// could not be read to its end).
HostKeyVerdict decide_host_key(std::optional<KnownHostResult> user, KnownHostResult app,
                               const std::optional<std::string>& trust_host_key,
                               const std::string& fingerprint);

// Runs the check on a handshaken session; saves a trusted key to the
// application's file before accepting it.
Status verify_host_key(LIBSSH2_SESSION* session, const HostKey& key, const ConnParams& params,
                       const ConnectPaths& paths);

}  // namespace tarrow
