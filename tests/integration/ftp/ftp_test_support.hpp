#pragma once
// Shared helpers of the FTP integration tests: the test server's settings from the
// environment, local files to move, and in-memory writers and readers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ftp/ftp_remote.hpp"
#include "remote/conn_params.hpp"
#include "whole_file.hpp"

namespace ftp_test {

// The application ignores SIGPIPE so that a write to a closed connection fails instead of
// ending the process (TLS writes go through write(), not send()); the tests do the same.
inline const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

inline const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

struct Server {
    std::string host, user, password, root, cert;
    std::uint16_t port = 0;
    // The server puts its user in their home folder, which holds the test root;
    // otherwise the client sees every folder under its own path.
    bool jailed = true;
};

// A fixture's settings from its variables (TARROW_FTP_* for ProFTPD, TARROW_PUREFTPD_*,
// TARROW_VSFTPD_*), or nothing when it is not running.
inline std::optional<Server> server_from(const std::string& prefix, bool jailed) {
    auto var = [&](const char* key) { return env((prefix + key).c_str()); };
    if (!var("PORT") || !var("ROOT")) return std::nullopt;
    Server s;
    s.host = var("HOST") ? var("HOST") : "127.0.0.1";
    s.port = static_cast<std::uint16_t>(std::atoi(var("PORT")));
    s.user = var("USER");
    s.password = var("PASSWORD");
    s.root = var("ROOT");
    s.cert = var("CERT") ? var("CERT") : "";
    s.jailed = jailed;
    return s;
}

// The ProFTPD fixture's settings, or nothing when it is not running.
inline std::optional<Server> server() { return server_from("TARROW_FTP_", true); }

#define REQUIRE_FTP_SERVER(var)                                                   \
    auto var##_opt = ftp_test::server();                                          \
    if (!var##_opt) GTEST_SKIP() << "FTP test server not running (TARROW_FTP_*)"; \
    const ftp_test::Server& var = *var##_opt

inline tarrow::ConnParams params(const Server& s, tarrow::Protocol protocol, bool passive = true) {
    tarrow::ConnParams p;
    p.protocol = protocol;
    p.host = s.host;
    p.port = s.port;
    p.user = s.user;
    p.password = s.password;
    p.accept_invalid_certs = true;
    p.passive = passive;
    return p;
}

// A fresh folder for one test inside the server's test root, owned by the server's
// user so it may change it; returns its local path. Its remote path is remote_of().
inline std::filesystem::path test_folder(const Server& s, const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(s.root) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    if (passwd* pw = getpwnam(s.user.c_str())) (void)chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    return dir;
}

inline std::string remote_of(const Server& s, const std::filesystem::path& local) {
    if (!s.jailed) return local.string();
    std::filesystem::path home = std::filesystem::path(s.root).parent_path();
    return "/" + std::filesystem::relative(local, home).string();
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
    if (passwd* pw = getpwnam("tarrowftp")) (void)chown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

using tarrow::test::whole_file;

struct Sink {
    std::string data;
    tarrow::Writer writer() {
        return [this](std::span<const char> block) -> tarrow::Status {
            data.append(block.data(), block.size());
            return {};
        };
    }
};

struct Source {
    std::string data;
    std::size_t at = 0;
    tarrow::Reader reader() {
        return [this](std::span<char> buf) -> tarrow::Result<std::size_t> {
            std::size_t n = std::min(buf.size(), data.size() - at);
            std::copy_n(data.data() + at, n, buf.data());
            at += n;
            return n;
        };
    }
};

}  // namespace ftp_test
