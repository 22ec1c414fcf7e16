/*
 * Reads the TARROW_SSH_* environment variables into one SshEnv and builds everything a test needs
 * to reach the server from it. A test gets its SshEnv through TARROW_REQUIRE_SSHD, which skips the
 * test when no fixture runs, and passes it on to the helpers for connection parameters, host keys
 * and server-side folders. The helpers take the SshEnv as const and keep no state between calls.
 * Including the header also changes the process: SIGPIPE is ignored from static initialisation on.
 */
#pragma once
// What the sshd fixture tells the tests, and the small helpers they share.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "remote/conn_params.hpp"
#include "remote/remote.hpp"

namespace tarrow::test {

// A variable that is unset or empty leaves its port at 0 and its string or path empty, so a test
// that needs one of the extra servers or agents has to check that field itself.
struct SshEnv {
    std::string host;
    std::uint16_t port = 0;
    std::uint16_t ecdsa_port = 0;
    std::uint16_t rsa_port = 0;
    std::uint16_t nosftp_port = 0;
    std::uint16_t legacy_port = 0;       // only algorithms OpenSSH no longer enables
    std::uint16_t no_banner_port = 0;    // the banner ports: one server, a banner per port
    std::uint16_t huge_banner_port = 0;
    std::uint16_t latin1_banner_port = 0;
    std::uint16_t control_banner_port = 0;
    std::uint16_t blank_banner_port = 0;
    std::uint16_t password_only_port = 0;  // allows only password login
    std::string user;
    std::string password;
    std::string passphrase;
    std::filesystem::path key_dir;
    std::filesystem::path host_keys;
    std::filesystem::path root;
    std::string agent_sock;
    std::string empty_agent_sock;
    std::string two_key_agent_sock;
    std::string rsa_agent_sock;
};

// TARROW_SSH_PORT alone decides whether there is a fixture; the other variables have fallbacks.
// Port texts must be numbers, since std::stoi throws on anything else.
inline std::optional<SshEnv> ssh_env() {
    auto get = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // An empty variable counts as unset, so `TARROW_SSH_PORT=` also means no fixture and
        // std::stoi is not handed an empty text.
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };
    auto port = get("TARROW_SSH_PORT");
    if (!port) return std::nullopt;
    SshEnv env;
    env.host = get("TARROW_SSH_HOST").value_or("127.0.0.1");
    env.port = static_cast<std::uint16_t>(std::stoi(*port));
    env.ecdsa_port = static_cast<std::uint16_t>(std::stoi(get("TARROW_SSH_ECDSA_PORT").value_or("0")));
    env.rsa_port = static_cast<std::uint16_t>(std::stoi(get("TARROW_SSH_RSA_PORT").value_or("0")));
    env.nosftp_port = static_cast<std::uint16_t>(std::stoi(get("TARROW_SSH_NOSFTP_PORT").value_or("0")));
    auto port_of = [&](const char* name) {
        return static_cast<std::uint16_t>(std::stoi(get(name).value_or("0")));
    };
    env.legacy_port = port_of("TARROW_SSH_LEGACY_PORT");
    env.no_banner_port = port_of("TARROW_SSH_NO_BANNER_PORT");
    env.huge_banner_port = port_of("TARROW_SSH_HUGE_BANNER_PORT");
    env.latin1_banner_port = port_of("TARROW_SSH_LATIN1_BANNER_PORT");
    env.control_banner_port = port_of("TARROW_SSH_CONTROL_BANNER_PORT");
    env.blank_banner_port = port_of("TARROW_SSH_BLANK_BANNER_PORT");
    env.password_only_port = port_of("TARROW_SSH_PASSWORD_ONLY_PORT");
    env.user = get("TARROW_SSH_USER").value_or("");
    env.password = get("TARROW_SSH_PASSWORD").value_or("");
    env.passphrase = get("TARROW_SSH_KEY_PASSPHRASE").value_or("");
    env.key_dir = get("TARROW_SSH_KEY_DIR").value_or("");
    env.host_keys = get("TARROW_SSH_HOST_KEYS").value_or("");
    env.root = get("TARROW_SSH_ROOT").value_or("");
    env.agent_sock = get("TARROW_SSH_AGENT_SOCK").value_or("");
    env.empty_agent_sock = get("TARROW_SSH_EMPTY_AGENT_SOCK").value_or("");
    env.two_key_agent_sock = get("TARROW_SSH_TWO_KEY_AGENT_SOCK").value_or("");
    env.rsa_agent_sock = get("TARROW_SSH_RSA_AGENT_SOCK").value_or("");
    return env;
}

// Use it directly in the body of a test: GTEST_SKIP returns from the enclosing function, which
// must return void. It expands to several statements, so it cannot be the unbraced body of an
// `if`. The name given becomes a reference into the local optional `<name>_found` and is valid
// only in that scope.
#define TARROW_REQUIRE_SSHD(env_var)                                                  \
    auto env_var##_found = ::tarrow::test::ssh_env();                                 \
    if (!env_var##_found) GTEST_SKIP() << "no sshd fixture (TARROW_SSH_PORT unset)"; \
    const ::tarrow::test::SshEnv& env_var = *env_var##_found

// A file that is missing or cannot be opened reads as an empty string, with no error.
inline std::string read_text(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is written out before the caller goes on.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// "type base64" of the server's public host key ("ed25519", "ecdsa", "rsa").
inline std::string host_public_key(const SshEnv& env, const std::string& kind) {
    // A .pub line reads `type base64 comment`; only the first two words are taken, so the comment
    // at the end does not disturb a comparison.
    std::istringstream in(read_text(env.host_keys / ("host_" + kind + "_key.pub")));
    std::string type, blob;
    in >> type >> blob;
    return type + " " + blob;
}

// The fingerprint as OpenSSH's own ssh-keygen prints it.
inline std::string keygen_fingerprint(const SshEnv& env, const std::string& kind) {
    std::string cmd = "ssh-keygen -l -E sha256 -f '" +
                      (env.host_keys / ("host_" + kind + "_key.pub")).string() + "'";
    // The pipe carries standard output only. When ssh-keygen fails its message is not captured,
    // and the result is an empty string.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[512] = {};
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    // The output looks like `256 SHA256:abc comment (ED25519)`, so the second word is the
    // fingerprint, with its `SHA256:` prefix.
    std::istringstream in(out);
    std::string bits, fp;
    in >> bits >> fp;
    return fp;
}

// A scratch folder per test for the application data and a fake home.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. If it fails, path_ stays empty.
        char tmpl[] = "/tmp/tarrow-sftp-test-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A port of 0 selects the main server. That includes a port field the fixture left unset: passing
// `env.rsa_port` while it is 0 connects to `env.port`.
inline ConnParams sftp_params(const SshEnv& env, std::uint16_t port = 0) {
    ConnParams p;
    p.protocol = Protocol::sftp;
    p.host = env.host;
    p.port = port ? port : env.port;
    p.user = env.user;
    return p;
}

// A folder in the server user's home that only this test uses, owned by that user.
inline std::filesystem::path user_folder(const SshEnv& env, const std::string& name) {
    // The process id keeps test processes that run at the same time apart, as in `upload-4711`. A
    // folder left by an earlier process with the same id is cleared first.
    std::filesystem::path dir = env.root / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (passwd* pw = ::getpwnam(env.user.c_str())) {
        // Handing a folder to another user takes root rights. If that fails, or the user is
        // unknown, the folder is still returned but belongs to the user running the tests.
        if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return dir;
    }
    return dir;
}

// A write to a connection the peer closed must fail, not end the test process.
struct IgnoreSigpipe {
    IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
};
// Being inline, this is one object however many sources include the header, and its constructor
// sets the handler without any test having to call it.
inline IgnoreSigpipe ignore_sigpipe_once;

}  // namespace tarrow::test
