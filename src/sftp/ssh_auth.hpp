#pragma once
// User authentication on a handshaken session: exactly one of key file, password
// (then keyboard-interactive) or agent, chosen from the parameters alone. The server is
// asked first which methods it allows (the "none" request, which also brings its login
// banner); only those are tried.
#include <libssh2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/conn_params.hpp"
#include "remote/result.hpp"
#include "ssh_waits.hpp"

namespace tarrow {

// The key file path as used: trimmed, and "~/" (or "~\") replaced by the home
// folder when it is known. Absent when no usable key path is given.
std::optional<std::string> key_file_path(const std::optional<std::string>& key_path,
                                         const std::optional<std::filesystem::path>& home);

// One answer per prompt of a keyboard-interactive round, each the password.
std::vector<std::string> keyboard_interactive_answers(std::size_t prompt_count,
                                                      const std::string& password);

// The method names of a "none" reply's list ("publickey,password"), empty ones dropped.
std::vector<std::string> auth_methods(std::string_view list);

// "[Session(-33)] the server does not allow <wanted> login; it allows: <allowed>".
std::string method_not_allowed_error(std::string_view wanted, const std::vector<std::string>& allowed);

// Every request to the server waits as `waits` lets it.
Status ssh_authenticate(LIBSSH2_SESSION* session, const std::string& user, const ConnParams& params,
                        const ConnectPaths& paths, SshWaits& waits);

}  // namespace tarrow
