#pragma once
// The two known-hosts files: the user's own (read only) and the application's
// (read, and added to when the user trusts a key).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host_key.hpp"
#include "remote/result.hpp"
#include "ssh_handles.hpp"

namespace tarrow {

enum class KnownHostResult { match, mismatch, not_found, failure };

// The host-name field of an entry: the host alone for port 22, "[host]:port" otherwise.
std::string known_host_name(const std::string& host, std::uint16_t port);

// A store with the file read into it in the OpenSSH format; `complete` is false
// when the file could not be read to its end (entries before the failing line stay).
struct KnownHostsStore {
    KnownHostsPtr store;
    bool complete = false;
};
std::optional<KnownHostsStore> read_known_hosts(LIBSSH2_SESSION* session,
                                                const std::filesystem::path& file);

// libssh2's check of the entry name for host and port (plain and hashed names;
// "[host]:port" for ports other than 22, never the bare host there) against keys
// of the same type.
KnownHostResult check_known_host(LIBSSH2_KNOWNHOSTS* store, const std::string& host,
                                 std::uint16_t port, const HostKey& key);

// Adds a plain-name entry with our comment and gives its line in the OpenSSH
// format (no newline), or the SSH library error text.
Result<std::string> add_known_host(LIBSSH2_SESSION* session, LIBSSH2_KNOWNHOSTS* store,
                                   const std::string& host_field, const HostKey& key);

// Adds `line` to the file at `path`, keeping every line the file holds at that
// moment (also ones libssh2 cannot parse). Saves hold a lock on "{path}.lock", in this
// process and any other, from the read to the rename that replaces the file, so
// concurrent trusts lose nothing. Failure: the system's error text (the lock's with its path).
Status append_known_host_line(const std::filesystem::path& path, std::string_view line);

}  // namespace tarrow
