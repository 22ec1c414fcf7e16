// Every way of logging in against a real OpenSSH server, and the texts of each
// way of failing, none of which may carry the password or passphrase.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>
#include <tuple>

#include "sftp/connect_sftp.hpp"
#include "sftp/known_hosts.hpp"
#include "sftp/ssh_socket.hpp"
#include "sshd_env.hpp"

namespace tarrow::test {
namespace {

// Paths whose application known_hosts already holds the server's key.
ConnectPaths trusted_paths(const SshEnv& env, const ScratchDir& scratch, const std::string& kind,
                           std::uint16_t port) {
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "app" / "known_hosts";
    // Without this entry the connect would end with HOSTKEY_UNKNOWN before any login is tried. The
    // name carries the port, so kind and port have to describe the same server.
    write_text(paths.known_hosts_path,
               known_host_name(env.host, port) + " " + host_public_key(env, kind) + "\n");
    return paths;
}

// Sets an environment variable for the lifetime of the object and puts the former state back at
// the end, including the state of not being set. The environment belongs to the whole process, so
// objects for one name must nest, and no other thread should read it meanwhile.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, since setenv may overwrite or free the text
        // that getenv points to.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct LoginCase {
    const char* label;
    const char* server;  // host key kind of the server
    const char* key;     // key file name, or "" for password login
    bool passphrase;
    // Put on both sides of the user name, to show that blanks are trimmed.
    const char* user_padding;
};

TEST(SftpLogin, EveryLoginPathReachesAWorkingSession) {
    TARROW_REQUIRE_SSHD(env);
    const LoginCase cases[] = {
        {"ed25519 key", "ed25519", "id_ed25519", false, ""},
        {"ed25519 key with passphrase", "ed25519", "id_ed25519_pass", true, ""},
        {"ecdsa key", "ed25519", "id_ecdsa", false, ""},
        // RSA keys sign with rsa-sha2, which OpenSSH accepts by default; the server's only
        // host key is RSA too.
        {"rsa key, PEM", "rsa", "id_rsa", false, ""},
        {"rsa key, PEM with passphrase", "rsa", "id_rsa_pem_pass", true, ""},
        {"rsa key, OpenSSH format", "rsa", "id_rsa_openssh", false, ""},
        {"rsa key, OpenSSH format with passphrase", "rsa", "id_rsa_openssh_pass", true, ""},
        {"rsa key on an ed25519 server", "ed25519", "id_rsa_openssh", false, ""},
        {"password, user name with blanks around it", "ed25519", "", false, "  "},
        {"password through keyboard-interactive", "ecdsa", "", false, ""},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string kind = c.server;
        // The host key kind selects the port: rsa gives rsa_port, ecdsa gives ecdsa_port, and any
        // other name falls through to env.port, the ed25519 server.
        std::uint16_t port = kind == "rsa" ? env.rsa_port : kind == "ecdsa" ? env.ecdsa_port : env.port;
        ScratchDir scratch;
        ConnParams params = sftp_params(env, port);
        params.user = std::string(c.user_padding) + env.user + c.user_padding;
        if (*c.key) {
            // The blanks around the path must be trimmed too, or no such file would be found.
            params.key_path = "  " + (env.key_dir / c.key).string() + " ";
            // For a key login params.password carries the passphrase of the key file, not the
            // account's password.
            if (c.passphrase) params.password = env.passphrase;
        } else {
            params.password = env.password;
        }
        auto remote = connect_sftp(params, trusted_paths(env, scratch, kind, port));
        ASSERT_TRUE(remote) << remote.error();
        auto cwd = (*remote)->pwd();
        ASSERT_TRUE(cwd) << cwd.error();
        EXPECT_EQ(*cwd, "/home/" + env.user);
        EXPECT_TRUE((*remote)->alive());
        (*remote)->close();
    }
}

// The same path is tried with and without home_dir; the ~ is expanded from that field, not from
// the process's HOME.
TEST(SftpLogin, KeyPathWithTildeUsesTheHomeFolder) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths = trusted_paths(env, scratch, "ed25519", env.port);
    // The home folder is the parent of key_dir, so ~/keys/id_ed25519 reaches the key only while
    // key_dir itself is named keys.
    paths.home_dir = env.key_dir.parent_path();
    ConnParams params = sftp_params(env);
    params.key_path = " ~/keys/id_ed25519";
    auto remote = connect_sftp(params, paths);
    ASSERT_TRUE(remote) << remote.error();

    // Without a home folder the path is taken literally.
    paths.home_dir.reset();
    auto literal = connect_sftp(params, paths);
    ASSERT_FALSE(literal);
    // The error repeats the path without its leading blank but with the ~ in place, which shows it
    // was trimmed and not expanded.
    EXPECT_TRUE(literal.error().starts_with("Key login failed (~/keys/id_ed25519): [Session(-16)] "))
        << literal.error();
}

// With neither password nor key file in the parameters, the login goes to the agent found through
// SSH_AUTH_SOCK.
TEST(SftpLogin, AgentLogsInWithItsFirstIdentity) {
    TARROW_REQUIRE_SSHD(env);
    // The RSA agent is asked for an rsa-sha2 signature, to an RSA-only server as well.
    const std::tuple<const char*, std::string, const char*, std::uint16_t> cases[] = {
        {"ed25519 identity", env.agent_sock, "ed25519", env.port},
        {"rsa identity", env.rsa_agent_sock, "ed25519", env.port},
        {"rsa identity, rsa server", env.rsa_agent_sock, "rsa", env.rsa_port},
    };
    for (const auto& [label, agent, kind, port] : cases) {
        SCOPED_TRACE(label);
        ScratchDir scratch;
        // Created inside the loop, so the former socket is back before the next row sets its own.
        EnvVar sock("SSH_AUTH_SOCK", agent);
        auto remote = connect_sftp(sftp_params(env, port), trusted_paths(env, scratch, kind, port));
        ASSERT_TRUE(remote) << remote.error();
        EXPECT_TRUE((*remote)->alive());
    }
}

// The server accepts passwords only. Key file and agent logins must end with a text that names the
// refused method and the allowed one.
TEST(SftpLogin, OnlyTheMethodsTheServerAllowsAreTried) {
    TARROW_REQUIRE_SSHD(env);
    if (!env.password_only_port) GTEST_SKIP() << "fixture has no password-only server";
    ScratchDir scratch;
    const std::uint16_t port = env.password_only_port;
    ConnectPaths paths = trusted_paths(env, scratch, "ed25519", port);
    const std::string key = (env.key_dir / "id_ed25519").string();
    const std::string not_allowed =
        "[Session(-33)] the server does not allow publickey login; it allows: password";
    struct Case {
        const char* label;
        std::optional<std::string> key_path;
        std::string password;
        const char* agent;
        std::string expected;  // empty: logs in
    };
    const Case cases[] = {
        {"password", std::nullopt, env.password, "", ""},
        // Keyboard-interactive is not allowed, so the password's own refusal is told.
        {"wrong password", std::nullopt, "not-" + env.password, "", "Login failed: [Session(-18)] "},
        {"key file", key, "", "", "Key login failed (" + key + "): " + not_allowed},
        {"agent", std::nullopt, "", env.agent_sock.c_str(),
         "No password or key file given, and SSH agent login failed: " + not_allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The variable is replaced only for the row that uses an agent; the optional's destructor
        // restores it at the end of the iteration.
        std::optional<EnvVar> sock;
        if (*c.agent) sock.emplace("SSH_AUTH_SOCK", c.agent);
        ConnParams params = sftp_params(env, port);
        params.key_path = c.key_path;
        params.password = c.password;
        auto remote = connect_sftp(params, paths);
        if (c.expected.empty()) {
            ASSERT_TRUE(remote) << remote.error();
            EXPECT_TRUE((*remote)->alive());
        } else {
            ASSERT_FALSE(remote);
            EXPECT_TRUE(remote.error().starts_with(c.expected)) << remote.error();
        }
    }
}

TEST(SftpLogin, ServerWithOnlyAlgorithmsNoLongerEnabledIsNamedInTheError) {
    TARROW_REQUIRE_SSHD(env);
    if (!env.legacy_port) GTEST_SKIP() << "fixture has no legacy server";
    ScratchDir scratch;
    ConnParams params = sftp_params(env, env.legacy_port);
    params.password = env.password;
    // No key is stored and no fingerprint trusted here; the algorithms are agreed before a host
    // key is checked, so the handshake error comes first.
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "known_hosts";
    auto remote = connect_sftp(params, paths);
    ASSERT_FALSE(remote);
    EXPECT_TRUE(remote.error().starts_with("SSH handshake failed: [Session(")) << remote.error();
    EXPECT_TRUE(remote.error().ends_with(
        " (the server offers only algorithms this client does not enable: key exchange "
        "diffie-hellman-group14-sha1; host keys ssh-rsa; ciphers aes256-cbc, aes128-cbc)"))
        << remote.error();
    EXPECT_FALSE(std::filesystem::exists(paths.known_hosts_path));
}

// Each row fails in its own way, and the message is matched up to the point where the wording may
// vary. The whole message is then searched for the given password and both fixture secrets.
TEST(SftpLogin, FailuresSayWhatFailedAndNeverTheSecret) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths = trusted_paths(env, scratch, "ed25519", env.port);
    auto key = [&](const char* name) { return (env.key_dir / name).string(); };
    struct Case {
        const char* label;
        std::optional<std::string> key_path;
        std::string password;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"wrong password", std::nullopt, "not-" + env.password, "Login failed: [Session(-18)] "},
        {"missing key file", key("no_such_key"), "",
         "Key login failed (" + key("no_such_key") + "): [Session(-16)] "},
        {"malformed key file", key("malformed_key"), "",
         "Key login failed (" + key("malformed_key") + "): [Session("},
        {"wrong passphrase", key("id_ed25519_pass"), "not-" + env.passphrase,
         "Key login failed (" + key("id_ed25519_pass") + "): [Session("},
        {"passphrase missing", key("id_ed25519_pass"), "",
         "Key login failed (" + key("id_ed25519_pass") + "): [Session("},
        {"rsa key, wrong passphrase", key("id_rsa_openssh_pass"), "not-" + env.passphrase,
         "Key login failed (" + key("id_rsa_openssh_pass") + "): [Session("},
        {"rsa PEM key, wrong passphrase", key("id_rsa_pem_pass"), "not-" + env.passphrase,
         "Key login failed (" + key("id_rsa_pem_pass") + "): [Session("},
        // A failing key never falls back to the password.
        {"key refused, password right", key("id_stranger"), env.password,
         "Key login failed (" + key("id_stranger") + "): [Session("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ConnParams params = sftp_params(env);
        params.key_path = c.key_path;
        params.password = c.password;
        auto remote = connect_sftp(params, paths);
        ASSERT_FALSE(remote);
        EXPECT_TRUE(remote.error().starts_with(c.expected_prefix)) << remote.error();
        // Searching for an empty string returns 0, not npos, so rows without a password have to be
        // left out of this check.
        if (!c.password.empty()) {
            EXPECT_EQ(remote.error().find(c.password), std::string::npos);
        }
        EXPECT_EQ(remote.error().find(env.password), std::string::npos);
        EXPECT_EQ(remote.error().find(env.passphrase), std::string::npos);
    }
}

// A C string ends at its first nul, so env.user followed by a nul and x would turn into plain
// env.user and could log in. The connect must refuse such text instead, and the complete error is
// compared.
TEST(SftpLogin, ANulByteInANameOrKeyTextFailsBeforeTheServerSeesIt) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths = trusted_paths(env, scratch, "ed25519", env.port);
    const std::string key = (env.key_dir / "id_ed25519").string();
    // The length is given because a constructor from a plain literal stops at the nul. The literal
    // holds two characters, the nul and x, so 2 keeps both.
    const std::string nul_key = key + std::string("\0x", 2);
    const std::string text_error =
        "[Session(-34)] provided data contained a nul byte and could not be used as as string";
    struct Case {
        const char* label;
        std::string user;
        std::optional<std::string> key_path;
        std::string password;
        const char* agent;
        std::string expected;
    };
    const Case cases[] = {
        {"user of a key login", env.user + std::string("\0x", 2), key, "", "",
         "Key login failed (" + key + "): " + text_error},
        {"key path", env.user, nul_key, "", "",
         "Key login failed (" + nul_key + "): [Session(-34)] path provided contains a 0 byte"},
        {"passphrase", env.user, key, std::string("p\0w", 3), "",
         "Key login failed (" + key + "): " + text_error},
        {"user of an agent login", env.user + std::string("\0x", 2), std::nullopt, "",
         env.agent_sock.c_str(), "No password or key file given, and SSH agent login failed: " + text_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<EnvVar> sock;
        if (*c.agent) sock.emplace("SSH_AUTH_SOCK", c.agent);
        ConnParams params = sftp_params(env);
        params.user = c.user;
        params.key_path = c.key_path;
        params.password = c.password;
        auto remote = connect_sftp(params, paths);
        ASSERT_FALSE(remote);
        // std::string compares by length, so in the key path row the nul and the x after it must
        // be in the message as well.
        EXPECT_EQ(remote.error(), c.expected);
    }
}

// The agent holds more than one identity, and the connect must fail once the first is refused
// rather than move on to the next.
TEST(SftpLogin, AgentTriesOnlyItsFirstIdentity) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    EnvVar sock("SSH_AUTH_SOCK", env.two_key_agent_sock);
    auto remote = connect_sftp(sftp_params(env), trusted_paths(env, scratch, "ed25519", env.port));
    ASSERT_FALSE(remote);
    EXPECT_TRUE(remote.error().starts_with(
        "No password or key file given, and SSH agent login failed: [Session("))
        << remote.error();
}

// Two ways for an agent to be no help: one that answers with no identities, and a socket path
// where nothing listens. The braces end the first EnvVar before the second is made.
TEST(SftpLogin, AgentWithoutIdentitiesOrWithoutSocket) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths = trusted_paths(env, scratch, "ed25519", env.port);
    {
        EnvVar sock("SSH_AUTH_SOCK", env.empty_agent_sock);
        auto remote = connect_sftp(sftp_params(env), paths);
        ASSERT_FALSE(remote);
        EXPECT_EQ(remote.error(),
                  "No password or key file given, and SSH agent login failed: [Session(-34)] no "
                  "identities found in the ssh agent");
    }
    {
        EnvVar sock("SSH_AUTH_SOCK", (scratch.path() / "no-agent.sock").string());
        auto remote = connect_sftp(sftp_params(env), paths);
        ASSERT_FALSE(remote);
        EXPECT_TRUE(remote.error().starts_with(
            "No password or key file given, and SSH agent login failed: [Session("))
            << remote.error();
    }
}

// Covers a user name that is only blanks, a refused connection and a host name that does not
// resolve. Each stops before any host key or login is involved, so the stored key plays no part.
TEST(SftpLogin, ConnectFailuresBeforeLogin) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths = trusted_paths(env, scratch, "ed25519", env.port);

    ConnParams blank = sftp_params(env);
    blank.user = " \t ";
    blank.port = 1;  // never reached: the name is checked first
    auto no_user = connect_sftp(blank, paths);
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error(), "SFTP needs a username");

    // A port nobody listens on: bind one, note it, close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed struct has port 0, which asks the kernel for any free port; getsockname then
    // tells which one it gave.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    std::uint16_t closed_port = ntohs(sin.sin_port);
    ::close(fd);
    ConnParams refused = sftp_params(env, closed_port);
    refused.password = env.password;
    auto r = connect_sftp(refused, paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not connect to 127.0.0.1:" + std::to_string(closed_port) +
                             ": Connection refused (os error 111)");

    ConnParams bad_host = sftp_params(env);
    // The .invalid ending is reserved, so no name under it can resolve in public DNS.
    bad_host.host = "no-such-host.invalid";
    bad_host.password = env.password;
    auto h = connect_sftp(bad_host, paths);
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().starts_with("Could not resolve no-such-host.invalid: ")) << h.error();
}

TEST(SftpLogin, ServerWithoutSftp) {
    TARROW_REQUIRE_SSHD(env);
    if (!env.nosftp_port) GTEST_SKIP() << "fixture has no server without SFTP";
    ScratchDir scratch;
    ConnParams params = sftp_params(env, env.nosftp_port);
    params.key_path = (env.key_dir / "id_ed25519").string();
    // The login itself works with the stored host key and key file, so the error has to come from
    // opening SFTP afterwards.
    auto remote = connect_sftp(params, trusted_paths(env, scratch, "ed25519", env.nosftp_port));
    ASSERT_FALSE(remote);
    EXPECT_TRUE(remote.error().starts_with("Server has no SFTP subsystem: [Session(")) << remote.error();
}

// Needs no SSH server: a local listener that never accepts is enough. Connects are made until one
// gets no answer, and that one must give up with the timeout text.
TEST(SftpLogin, ConnectWithinItsTimeLimit) {
    // A listener whose queue is full drops further connection requests, so the
    // connect gets no answer at all.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof sin;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    const std::uint16_t port = ntohs(sin.sin_port);
    auto addr = resolve_addr("127.0.0.1", port);
    ASSERT_TRUE(addr);
    std::vector<Socket> queued;
    Result<Socket> last = fail("");
    // The kernel can still complete a few connects by itself even with a backlog of 0, and how
    // many is its own choice, so the loop allows up to 8. Each attempt has 300 ms, so the wait for
    // the one that fails stays short.
    for (int i = 0; i < 8; ++i) {
        last = connect_ssh_socket(*addr, "127.0.0.1", port, std::chrono::milliseconds(300));
        if (!last) break;
        queued.push_back(std::move(*last));
    }
    ::close(listener);
    ASSERT_FALSE(last) << "the listener never filled up";
    EXPECT_EQ(last.error(), "Could not connect to 127.0.0.1:" + std::to_string(port) +
                                ": connection timed out");
}

// A one-shot server sends a version line and hangs up, so the client gets past the socket connect
// and fails in the middle of the handshake.
TEST(SftpLogin, ServerClosingDuringHandshake) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof sin;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    // The listener is already bound and listening before the thread starts, so the client cannot
    // come too early even if accept has not run yet.
    std::thread server([listener] {
        int peer = ::accept(listener, nullptr, nullptr);
        // sizeof hello is 17 with the closing nul; one less sends the 16 characters of the line,
        // ending in the CR LF that SSH requires.
        const char hello[] = "SSH-2.0-Closer\r\n";
        if (peer >= 0) {
            (void)!::write(peer, hello, sizeof hello - 1);
            ::close(peer);
        }
    });
    ConnParams params = sftp_params(env, ntohs(sin.sin_port));
    params.password = env.password;
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "known_hosts";
    auto r = connect_sftp(params, paths);
    server.join();
    ::close(listener);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("SSH handshake failed: [Session(")) << r.error();
}

}  // namespace
}  // namespace tarrow::test
