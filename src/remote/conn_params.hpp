#pragma once
// Connection parameters shared by the command layer (which decodes them) and the
// connection code (which uses them).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

enum class Protocol : std::uint8_t { ftp, ftps, sftp };

const char* protocol_text(Protocol protocol);

struct ConnParams {
    Protocol protocol = Protocol::ftp;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::optional<std::string> key_path;
    std::optional<std::string> trust_host_key;
    std::optional<std::string> site_id;
    bool accept_invalid_certs = false;
    bool passive = true;
};

// A deep copy of all ten fields (a plain copy: every field owns its value).
inline ConnParams clone_conn_params(const ConnParams& params) { return params; }

struct ConnectPaths {
    std::filesystem::path known_hosts_path;
    std::optional<std::filesystem::path> home_dir;
};

}  // namespace tarrow
