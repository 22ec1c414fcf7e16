#include "known_hosts.hpp"

#include <vector>

#include "remote/durable_file.hpp"
#include "remote/file_lock.hpp"
#include "ssh_error.hpp"

namespace tarrow {

std::string known_host_name(const std::string& host, std::uint16_t port) {
    if (port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

std::optional<KnownHostsStore> read_known_hosts(LIBSSH2_SESSION* session,
                                                const std::filesystem::path& file) {
    KnownHostsPtr store(libssh2_knownhost_init(session));
    if (!store) return std::nullopt;
    const std::string& name = file.native();
    bool complete = false;
    if (name.find('\0') == std::string::npos)
        complete = libssh2_knownhost_readfile(store.get(), name.c_str(),
                                              LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0;
    return KnownHostsStore{std::move(store), complete};
}

KnownHostResult check_known_host(LIBSSH2_KNOWNHOSTS* store, const std::string& host,
                                 std::uint16_t port, const HostKey& key) {
    if (host.find('\0') != std::string::npos) return KnownHostResult::failure;
    int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
               known_host_key_bits(key.type);
    // Given a port, libssh2 also tries the bare host name after "[host]:port", so a
    // host's port-22 key would stand for every other port of it and a server on
    // another port with its own key of that type would look changed for ever.
    // Checking the exact name field (port -1: no fallback) keeps OpenSSH's rule.
    std::string name = known_host_name(host, port);
    int rc = libssh2_knownhost_checkp(store, name.c_str(), -1, key.blob.data(), key.blob.size(),
                                      mask, nullptr);
    switch (rc) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH: return KnownHostResult::match;
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: return KnownHostResult::mismatch;
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: return KnownHostResult::not_found;
        default: return KnownHostResult::failure;
    }
}

Result<std::string> add_known_host(LIBSSH2_SESSION* session, LIBSSH2_KNOWNHOSTS* store,
                                   const std::string& host_field, const HostKey& key) {
    if (host_field.find('\0') != std::string::npos) return fail(nul_in_text_error());
    static constexpr std::string_view comment = "added by Tarrow FTP";
    int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
               known_host_key_bits(key.type);
    libssh2_knownhost* added = nullptr;
    int rc = libssh2_knownhost_addc(store, host_field.c_str(), nullptr, key.blob.data(),
                                    key.blob.size(), comment.data(), comment.size(), mask,
                                    &added);
    if (rc != 0) return fail(ssh_error(session, rc));
    std::vector<char> line(4096);
    for (;;) {
        std::size_t len = 0;
        rc = libssh2_knownhost_writeline(store, added, line.data(), line.size(), &len,
                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && line.size() < (1u << 20)) {
            line.resize(line.size() * 4);
            continue;
        }
        if (rc != 0) return fail(ssh_error(session, rc));
        std::string text(line.data(), len);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
}

Status append_known_host_line(const std::filesystem::path& path, std::string_view line) {
    // Held across processes (another copy of the application, a tool on the same data
    // folder) and between threads alike, from the read to the rename: no save undoes another's.
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    FileLock hold = TRY(lock_file(lock_path));
    WholeFile file = TRY(read_whole_file(path));
    std::string content = std::move(file.text);
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += line;
    content += '\n';
    // The file keeps its permissions (a private known_hosts stays private).
    return replace_file_durably(path, content, file.missing ? std::nullopt : std::optional(file.mode));
}

}  // namespace tarrow
