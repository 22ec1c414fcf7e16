// The host-key rules against real servers: unknown keys refuse until trusted by
// fingerprint, a changed key refuses for good, both files count, ports other
// than 22 use the bracketed name, hashed entries match.
#include <gtest/gtest.h>

#include <thread>

#include "sftp/connect_sftp.hpp"
#include "sftp/known_hosts.hpp"
#include "sshd_env.hpp"

namespace tarrow::test {
namespace {

// Connects to servers with ed25519, ECDSA and RSA host keys and checks how stored keys and
// trust_host_key decide the outcome. Each test points its paths into a scratch folder, fills the
// files as the case needs, then calls connect_sftp and reads the error text or the file left
// behind. A refusal starts with HOSTKEY_UNKNOWN or HOSTKEY_CHANGED, then gives key type and
// fingerprint; that fingerprint, handed back in trust_host_key, makes the next connect save an
// unknown key. key_login builds parameters with a login key the server accepts, so a failure
// points at the host key.
ConnParams key_login(const SshEnv& env, std::uint16_t port) {
    ConnParams p = sftp_params(env, port);
    p.key_path = (env.key_dir / "id_ed25519").string();
    return p;
}

// Another key of the same type, as a stored entry that no longer fits the server.
std::string other_key(const SshEnv& env, const std::string& kind) {
    std::string real = host_public_key(env, kind);
    std::string type = real.substr(0, real.find(' '));
    std::string blob = real.substr(real.find(' ') + 1);
    // Change one Base64 character near the end of the blob's key material.
    std::size_t at = blob.size() - 5;
    // Base64 pads only within the last four characters, so the fifth from the end is a data
    // character and the entry still decodes. Swapping in A, or B where A already stands,
    // guarantees a difference.
    blob[at] = blob[at] == 'A' ? 'B' : 'A';
    return type + " " + blob;
}

// Rewrites the file in place with ssh-keygen -H, which replaces host names by salted hashes, and
// returns the new text. A failed run gives an empty string, which the caller's check for a leading
// |1| catches.
std::string hashed(const SshEnv& env, const std::filesystem::path& file) {
    std::string cmd = "ssh-keygen -q -H -f '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    // ssh-keygen keeps the unhashed original beside the file with .old added; it goes so that only
    // the hashed entry is left.
    std::filesystem::remove(file.string() + ".old");
    (void)env;
    return read_text(file);
}

// Walks one key through refusal, near misses, trust and reuse; params is changed in place, so the
// order of the connects matters.
TEST(SftpHostKey, UnknownKeyIsRefusedUntilItsFingerprintIsTrusted) {
    TARROW_REQUIRE_SSHD(env);
    struct Case {
        const char* kind;
        std::uint16_t port;
        const char* type_name;
    };
    const Case cases[] = {
        {"ed25519", env.port, "ssh-ed25519"},
        {"ecdsa", env.ecdsa_port, "ecdsa-sha2-nistp256"},
        {"rsa", env.rsa_port, "ssh-rsa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDir scratch;
        ConnectPaths paths;
        // Neither data nor nested exists yet, so the trusting connect also has to create the
        // folders.
        paths.known_hosts_path = scratch.path() / "data" / "nested" / "known_hosts";
        paths.home_dir = scratch.path() / "home";
        const std::string fp = keygen_fingerprint(env, c.kind);
        // SHA256: is 7 characters and a 32-byte digest takes 43 in Base64 without padding, 50
        // together. The substr(7) below relies on that prefix.
        ASSERT_EQ(fp.size(), 50u);
        ConnParams params = key_login(env, c.port);

        auto first = connect_sftp(params, paths);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), std::string("HOSTKEY_UNKNOWN|") + c.type_name + "|" + fp);
        EXPECT_FALSE(std::filesystem::exists(paths.known_hosts_path));

        // One character off, or another case, is no trust at all.
        std::string near = fp;
        near.back() = near.back() == 'A' ? 'B' : 'A';
        for (const std::string& wrong : {near, std::string("sha256:") + fp.substr(7)}) {
            params.trust_host_key = wrong;
            auto refused = connect_sftp(params, paths);
            ASSERT_FALSE(refused);
            EXPECT_TRUE(refused.error().starts_with("HOSTKEY_UNKNOWN|")) << refused.error();
        }
        EXPECT_FALSE(std::filesystem::exists(paths.known_hosts_path));

        params.trust_host_key = fp;
        auto trusted = connect_sftp(params, paths);
        ASSERT_TRUE(trusted) << trusted.error();
        EXPECT_EQ(read_text(paths.known_hosts_path),
                  "[127.0.0.1]:" + std::to_string(c.port) + " " + host_public_key(env, c.kind) +
                      " added by Tarrow FTP\n");

        // With no fingerprint to trust, this connect can succeed only through the line just saved.
        params.trust_host_key.reset();
        auto again = connect_sftp(params, paths);
        ASSERT_TRUE(again) << again.error();
    }
}

// Run a command, its standard output and whether it exited with 0.
std::pair<std::string, bool> command_output(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {out, false};
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the command to end and returns its wait status, which is 0 only for a
    // normal exit with code 0.
    return {out, ::pclose(p) == 0};
}

// Checks the file format in both directions: a line from OpenSSH must be understood here, and a
// line written here must be found by OpenSSH.
TEST(SftpHostKey, KnownHostsLinesAreOpenSshs) {
    TARROW_REQUIRE_SSHD(env);
    struct Case {
        const char* kind;
        std::uint16_t port;
        const char* keyscan_type;
    };
    const Case cases[] = {
        {"ed25519", env.port, "ed25519"},
        {"ecdsa", env.ecdsa_port, "ecdsa"},
        {"rsa", env.rsa_port, "rsa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = known_host_name(env.host, c.port);
        // What OpenSSH writes for the server (ssh-keyscan) vouches for it in the user's file.
        auto [scanned, scan_ok] = command_output("ssh-keyscan -t " + std::string(c.keyscan_type) + " -p " +
                                                 std::to_string(c.port) + " " + env.host + " 2>/dev/null");
        ASSERT_TRUE(scan_ok && !scanned.empty()) << scanned;
        ScratchDir scratch;
        ConnectPaths paths;
        paths.known_hosts_path = scratch.path() / "data" / "known_hosts";
        paths.home_dir = scratch.path() / "home";
        write_text(*paths.home_dir / ".ssh" / "known_hosts", scanned);
        auto known = connect_sftp(key_login(env, c.port), paths);
        ASSERT_TRUE(known) << known.error();
        EXPECT_FALSE(std::filesystem::exists(paths.known_hosts_path));

        // What this client writes when the key is trusted, OpenSSH finds for that host.
        ConnectPaths fresh;
        // This second set of paths is not given the home folder, so the scanned entry there cannot
        // vouch for the key and trust_host_key has to do it.
        fresh.known_hosts_path = scratch.path() / "fresh" / "known_hosts";
        ConnParams params = key_login(env, c.port);
        params.trust_host_key = keygen_fingerprint(env, c.kind);
        auto trusted = connect_sftp(params, fresh);
        ASSERT_TRUE(trusted) << trusted.error();
        auto [found, found_ok] =
            command_output("ssh-keygen -F '" + name + "' -f '" + fresh.known_hosts_path.string() + "'");
        EXPECT_TRUE(found_ok) << found;
        EXPECT_NE(found.find(name + " " + host_public_key(env, c.kind)), std::string::npos) << found;
    }
}

// A mismatch in one file wins over a match in the other, in either order, and trust_host_key
// cannot override it.
TEST(SftpHostKey, AChangedKeyNeverLogsInFromEitherFile) {
    TARROW_REQUIRE_SSHD(env);
    struct Server {
        const char* kind;
        std::uint16_t port;
        const char* type_name;
    };
    // An RSA host key is checked the same way, whichever rsa-sha2 signature it made.
    const Server servers[] = {{"ed25519", env.port, "ssh-ed25519"}, {"rsa", env.rsa_port, "ssh-rsa"}};
    for (const Server& server : servers) {
        SCOPED_TRACE(server.kind);
        const std::string fp = keygen_fingerprint(env, server.kind);
        const std::string name = known_host_name(env.host, server.port);
        const std::string right = name + " " + host_public_key(env, server.kind) + "\n";
        // The name and key type are right and only the key data differs, which makes this a
        // changed key and not an unknown one.
        const std::string wrong = name + " " + other_key(env, server.kind) + "\n";
        struct Case {
            const char* label;
            std::string user_file;
            std::string app_file;
        };
        const Case cases[] = {
            {"app file changed", "", wrong},
            {"user file changed", wrong, ""},
            {"user right, app changed", right, wrong},
            {"user changed, app right", wrong, right},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            ScratchDir scratch;
            ConnectPaths paths;
            paths.known_hosts_path = scratch.path() / "data" / "known_hosts";
            paths.home_dir = scratch.path() / "home";
            if (!c.user_file.empty()) write_text(*paths.home_dir / ".ssh" / "known_hosts", c.user_file);
            if (!c.app_file.empty()) write_text(paths.known_hosts_path, c.app_file);
            ConnParams params = key_login(env, server.port);
            // The server's real fingerprint is offered as trusted, the strongest request a caller
            // can make; it would be enough for an unknown key.
            params.trust_host_key = fp;
            auto r = connect_sftp(params, paths);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), std::string("HOSTKEY_CHANGED|") + server.type_name + "|" + fp);
            // Nothing was saved over the stored key.
            if (!c.app_file.empty()) {
                EXPECT_EQ(read_text(paths.known_hosts_path), c.app_file);
            } else {
                EXPECT_FALSE(std::filesystem::exists(paths.known_hosts_path));
            }
        }
    }
}

// Runs the four combinations of file and format; no fingerprint is trusted, so the stored entry
// alone must let the login through.
TEST(SftpHostKey, EitherFileAcceptsPlainOrHashedBracketedEntries) {
    TARROW_REQUIRE_SSHD(env);
    const std::string entry =
        known_host_name(env.host, env.port) + " " + host_public_key(env, "ed25519") + "\n";
    for (bool in_user_file : {true, false}) {
        for (bool hash : {false, true}) {
            SCOPED_TRACE(std::string(in_user_file ? "user file" : "app file") +
                         (hash ? ", hashed" : ", plain"));
            ScratchDir scratch;
            ConnectPaths paths;
            paths.known_hosts_path = scratch.path() / "data" / "known_hosts";
            paths.home_dir = scratch.path() / "home";
            std::filesystem::path file =
                in_user_file ? *paths.home_dir / ".ssh" / "known_hosts" : paths.known_hosts_path;
            write_text(file, entry);
            if (hash) {
                std::string text = hashed(env, file);
                ASSERT_TRUE(text.starts_with("|1|")) << text;
            }
            auto r = connect_sftp(key_login(env, env.port), paths);
            EXPECT_TRUE(r) << r.error();
        }
    }
}

// If either line were taken for this server the result would differ: the first would log in at
// once, the second would report HOSTKEY_CHANGED. HOSTKEY_UNKNOWN shows that both were passed over.
// The neighbour port is one higher, or 1 at 65535, since 65536 is no port.
TEST(SftpHostKey, BareHostNameOrOtherPortDoesNotVouchForThisPort) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "known_hosts";
    // The right key stored for another port; a different key of the same type
    // stored for port 22 (another server on the same host).
    write_text(paths.known_hosts_path,
               "[127.0.0.1]:" + std::to_string(env.port == 65535 ? 1 : env.port + 1) + " " +
                   host_public_key(env, "ed25519") + "\n127.0.0.1 " + other_key(env, "ed25519") +
                   "\n");
    ConnParams params = key_login(env, env.port);
    auto r = connect_sftp(params, paths);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("HOSTKEY_UNKNOWN|ssh-ed25519|")) << r.error();
    params.trust_host_key = keygen_fingerprint(env, "ed25519");
    auto trusted = connect_sftp(params, paths);
    EXPECT_TRUE(trusted) << trusted.error();
}

// The good entry stands before the garbage line and still does not count: one line that cannot be
// parsed drops the whole user file.
TEST(SftpHostKey, UserFileWithABadLineTakesNoPart) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "data" / "known_hosts";
    paths.home_dir = scratch.path() / "home";
    write_text(*paths.home_dir / ".ssh" / "known_hosts",
               known_host_name(env.host, env.port) + " " + host_public_key(env, "ed25519") +
                   "\ngarbage\n");
    auto r = connect_sftp(key_login(env, env.port), paths);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("HOSTKEY_UNKNOWN|")) << r.error();
}

// The host key is settled and saved before the login starts, so a missing key file fails the
// connect without undoing the trust.
TEST(SftpHostKey, TrustedKeyStaysSavedWhenTheLoginFails) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "known_hosts";
    ConnParams params = sftp_params(env);
    params.key_path = (env.key_dir / "no_such_key").string();
    params.trust_host_key = keygen_fingerprint(env, "ed25519");
    auto r = connect_sftp(params, paths);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Key login failed")) << r.error();
    EXPECT_NE(read_text(paths.known_hosts_path).find(host_public_key(env, "ed25519")),
              std::string::npos);
}

// A trusted key that cannot be stored must not log in, even though the fingerprint and the login
// key are both right.
TEST(SftpHostKey, SaveFailuresRefuseTheKey) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnParams params = key_login(env, env.port);
    params.trust_host_key = keygen_fingerprint(env, "ed25519");

    // The folder cannot be made: a file stands where it should be.
    write_text(scratch.path() / "plain-file", "x");
    ConnectPaths blocked;
    blocked.known_hosts_path = scratch.path() / "plain-file" / "data" / "known_hosts";
    auto no_folder = connect_sftp(params, blocked);
    ASSERT_FALSE(no_folder);
    // On Linux 20 is ENOTDIR and 17 is EEXIST; which one comes up depends on the step of making
    // the folder that fails first.
    EXPECT_TRUE(no_folder.error().ends_with("(os error 20)") ||
                no_folder.error().ends_with("(os error 17)"))
        << no_folder.error();

    // The file cannot be replaced: a folder stands where it should be.
    ConnectPaths folder;
    folder.known_hosts_path = scratch.path() / "is-a-folder";
    std::filesystem::create_directories(folder.known_hosts_path);
    auto no_file = connect_sftp(params, folder);
    ASSERT_FALSE(no_file);
    EXPECT_TRUE(no_file.error().starts_with("Could not save host key: ")) << no_file.error();
}

// Saving has to keep what is already in the file. If two connects read the same old text and each
// wrote it back with its own line, one line would be lost.
TEST(SftpHostKey, ConcurrentTrustsAllLandInTheFile) {
    TARROW_REQUIRE_SSHD(env);
    ScratchDir scratch;
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "known_hosts";
    write_text(paths.known_hosts_path, "# kept\n");
    const std::pair<const char*, std::uint16_t> servers[] = {
        {"ed25519", env.port}, {"ecdsa", env.ecdsa_port}, {"rsa", env.rsa_port}};
    std::vector<std::thread> threads;
    // Each thread writes only the slot of its own index and the vector is never resized, so no
    // lock is needed; the slots are read after the joins.
    std::vector<std::string> errors(3);
    for (std::size_t i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            ConnParams params = key_login(env, servers[i].second);
            params.trust_host_key = keygen_fingerprint(env, servers[i].first);
            auto r = connect_sftp(params, paths);
            if (!r) errors[i] = r.error();
        });
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    std::string text = read_text(paths.known_hosts_path);
    EXPECT_TRUE(text.starts_with("# kept\n"));
    for (const auto& [kind, port] : servers)
        EXPECT_NE(text.find("[127.0.0.1]:" + std::to_string(port) + " " + host_public_key(env, kind)),
                  std::string::npos)
            << kind;
}

}  // namespace
}  // namespace tarrow::test
