// The login banner as the welcome text, from servers that send all kinds of banners.
#include <gtest/gtest.h>

#include "sftp/connect_sftp.hpp"
#include "sftp/known_hosts.hpp"
#include "sshd_env.hpp"

namespace tarrow::test {
namespace {

// Connects to test servers that differ in the banner they send and checks what the session then
// reports as its welcome text. The first test runs each banner through a key login and a password
// login and compares welcome() with the text expected, or with no value when the banner is
// missing, blank or not UTF-8. The second uses a banner too big to be received and checks the
// error text. Both store the server's host key first, because an unknown key would end the connect
// before any login.
TEST(SftpBanner, WelcomeIsTheTrimmedBannerOrAbsent) {
    TARROW_REQUIRE_SSHD(env);
    if (!env.no_banner_port) GTEST_SKIP() << "fixture has no banner server";
    struct Case {
        const char* label;
        std::uint16_t port;
        // No value means that welcome() must be empty as an optional, not an empty string.
        std::optional<std::string> welcome;
    };
    const Case cases[] = {
        {"plain", env.port, "Tarrow test server: authorised use only"},
        {"none sent", env.no_banner_port, std::nullopt},
        {"blank", env.blank_banner_port, std::nullopt},
        {"not UTF-8", env.latin1_banner_port, std::nullopt},
        // Control characters are the banner's text; the page shows text only as text.
        {"control characters", env.control_banner_port,
         "\x1b[31mred\x1b[0m alert\x07 and a\ttab \x1b]0;title\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir scratch;
        ConnectPaths paths;
        paths.known_hosts_path = scratch.path() / "known_hosts";
        // The stored name includes the port, so every case needs its own entry.
        write_text(paths.known_hosts_path,
                   known_host_name(env.host, c.port) + " " + host_public_key(env, "ed25519") + "\n");
        // Every way of logging in asks for the banner first.
        ConnParams by_key = sftp_params(env, c.port);
        by_key.key_path = (env.key_dir / "id_ed25519").string();
        ConnParams by_password = sftp_params(env, c.port);
        by_password.password = env.password;
        for (const ConnParams& params : {by_key, by_password}) {
            auto remote = connect_sftp(params, paths);
            ASSERT_TRUE(remote) << remote.error();
            EXPECT_EQ((*remote)->welcome(), c.welcome);
            EXPECT_TRUE((*remote)->alive());
        }
    }
}

TEST(SftpBanner, ABannerTooLargeToReceiveStopsTheLoginWithAClearText) {
    TARROW_REQUIRE_SSHD(env);
    // A zero port stands for a server the fixture lacks.
    if (!env.huge_banner_port) GTEST_SKIP() << "fixture has no banner server";
    // libssh2 takes no packet over 40,000 bytes; this banner is over 64 KiB.
    ScratchDir scratch;
    ConnectPaths paths;
    paths.known_hosts_path = scratch.path() / "known_hosts";
    write_text(paths.known_hosts_path,
               known_host_name(env.host, env.huge_banner_port) + " " + host_public_key(env, "ed25519") + "\n");
    ConnParams params = sftp_params(env, env.huge_banner_port);
    params.password = env.password;
    auto remote = connect_sftp(params, paths);
    ASSERT_FALSE(remote);
    EXPECT_TRUE(remote.error().starts_with("Login failed: [Session(-41)] ")) << remote.error();
    EXPECT_TRUE(remote.error().ends_with(
        " (the server's login banner is larger than the 40000 bytes libssh2 takes in one packet)"))
        << remote.error();
    // The bound keeps the banner itself, over 65,000 bytes, out of the message.
    EXPECT_LT(remote.error().size(), 300u);
}

}  // namespace
}  // namespace tarrow::test
