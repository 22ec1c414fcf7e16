// Texts the user sees: libssh2's error form, fingerprints, host-key refusals,
// and the small text rules of the login (trimming, key path expansion).
#include <gtest/gtest.h>

#include <array>

#include "sftp/host_key.hpp"
#include "sftp/ssh_auth.hpp"
#include "sftp/ssh_banner.hpp"
#include "sftp/ssh_error.hpp"

namespace tarrow {
namespace {

// Exact wording is pinned down here for pure text functions, called with literal values and no
// connection. Errors come out as a source and number in brackets followed by a description,
// host-key refusals as fields separated by bars. The login helpers turn optional or raw input into
// a usable value, or into nullopt when nothing usable is left.
TEST(SshErrorText, SessionErrorsUseFixedTextsUnlessLibsshHasItsOwn) {
    struct Case {
        int code;
        std::optional<std::string_view> library;
        const char* expected;
    };
    // The library's own text wins over the fixed one when it is given, even for a number without a
    // fixed text. If it is not valid UTF-8, a placeholder stands in for it and the number is still
    // shown. The smallest int is written as a subtraction because the literal 2147483648 does not
    // fit an int.
    const Case cases[] = {
        {-2, std::nullopt, "[Session(-2)] banner recv failure"},
        {-9, std::nullopt, "[Session(-9)] timed out"},
        {-18, std::nullopt, "[Session(-18)] authentication failed"},
        {-31, std::nullopt, "[Session(-31)] sftp protocol error"},
        {-40, std::nullopt, "[Session(-40)] compression error"},
        {-51, std::nullopt, "[Session(-51)] algorithm unsupported"},
        {-1, std::nullopt, "[Session(-1)] unknown error"},
        {0, std::nullopt, "[Session(0)] unknown error"},
        {-52, std::nullopt, "[Session(-52)] unknown error"},
        {-2147483647 - 1, "no other error listed", "[Session(-2147483648)] no other error listed"},
        {-18, "Authentication failed (username/password)",
         "[Session(-18)] Authentication failed (username/password)"},
        {-16, std::string_view("bad \xff\xfe", 6), "[Session(-16)] <failed to fetch the error message>"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_session_error(c.code, c.library), c.expected) << c.code;
}

TEST(SshErrorText, SftpStatusesAndOwnTexts) {
    EXPECT_EQ(format_sftp_error(1), "[SFTP(1)] end of file");
    EXPECT_EQ(format_sftp_error(2), "[SFTP(2)] no such file");
    EXPECT_EQ(format_sftp_error(3), "[SFTP(3)] permission denied");
    EXPECT_EQ(format_sftp_error(18), "[SFTP(18)] directory not empty");
    EXPECT_EQ(format_sftp_error(21), "[SFTP(21)] link loop");
    // Zero means success in SFTP and 22 lies one past the last status with a text, so both fall
    // back to the unknown form while keeping their number.
    EXPECT_EQ(format_sftp_error(0), "[SFTP(0)] unknown error");
    EXPECT_EQ(format_sftp_error(22), "[SFTP(22)] unknown error");
    EXPECT_EQ(nul_in_path_error(), "[Session(-34)] path provided contains a 0 byte");
    EXPECT_EQ(nul_in_text_error(),
              "[Session(-34)] provided data contained a nul byte and could not be used as as string");
}

TEST(SshErrorText, SftpProtocolErrorTakesTheServerStatusOnlyWithAnSftpHandle) {
    // Without an SFTP channel there is no status to report.
    EXPECT_EQ(ssh_error(nullptr, LIBSSH2_ERROR_SFTP_PROTOCOL), "[Session(-31)] sftp protocol error");
}

TEST(Fingerprint, IsUnpaddedStandardBase64OfTheDigest) {
    // SHA-256("abc"), whose Base64 ends in "=" and holds "+" and "/".
    const std::array<unsigned char, 32> digest = {
        0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
        0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    std::string fp = fingerprint_text(digest);
    EXPECT_EQ(fp, "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
    // 32 bytes give 44 Base64 characters, the last of them "=". Dropping it leaves 43, and the 7
    // of "SHA256:" make 50.
    EXPECT_EQ(fp.size(), 50u);
    EXPECT_EQ(fingerprint_text({}), "SHA256:");
}

TEST(HostKeyText, TypeNamesAndRefusalForms) {
    // Plain numbers fix the mapping from libssh2's key types, with 0 and 7 checking both sides of
    // the known range.
    EXPECT_EQ(host_key_type_name(0), "unknown");
    EXPECT_EQ(host_key_type_name(1), "ssh-rsa");
    EXPECT_EQ(host_key_type_name(2), "ssh-dss");
    EXPECT_EQ(host_key_type_name(3), "ecdsa-sha2-nistp256");
    EXPECT_EQ(host_key_type_name(4), "ecdsa-sha2-nistp384");
    EXPECT_EQ(host_key_type_name(5), "ecdsa-sha2-nistp521");
    EXPECT_EQ(host_key_type_name(6), "ssh-ed25519");
    EXPECT_EQ(host_key_type_name(7), "unknown");
    // Three fields split by bars: the marker, the key type and the fingerprint. Standard Base64
    // has no bar in its alphabet, so a fingerprint cannot upset the split.
    EXPECT_EQ(host_key_unknown_text("ssh-ed25519", "SHA256:x"), "HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:x");
    EXPECT_EQ(host_key_changed_text("ssh-rsa", "SHA256:y"), "HOSTKEY_CHANGED|ssh-rsa|SHA256:y");
}

// Trimming comes first, so a tilde after spaces still counts. It is replaced only when a slash or
// backslash follows, which leaves "~user/id" as it is, and without a home the path keeps its
// tilde. Blank input gives nullopt, just like no input.
TEST(LoginText, KeyPathIsTrimmedAndTildeExpandedOnlyWithAHome) {
    std::filesystem::path home = "/Users/a";
    EXPECT_EQ(key_file_path(std::string("  ~/.ssh/id_ed25519 "), home), "/Users/a/.ssh/id_ed25519");
    EXPECT_EQ(key_file_path(std::string("~\\key"), home), "/Users/a/key");
    EXPECT_EQ(key_file_path(std::string("~/.ssh/id"), std::nullopt), "~/.ssh/id");
    EXPECT_EQ(key_file_path(std::string("~user/id"), home), "~user/id");
    EXPECT_EQ(key_file_path(std::string("/k/id"), home), "/k/id");
    EXPECT_EQ(key_file_path(std::string("   "), home), std::nullopt);
    EXPECT_EQ(key_file_path(std::nullopt, home), std::nullopt);
}

TEST(LoginText, KeyboardInteractiveAnswersEveryPromptWithThePassword) {
    // A server may send a request with no prompts, and the answer to it is an empty list, not one
    // password.
    EXPECT_TRUE(keyboard_interactive_answers(0, "pw").empty());
    EXPECT_EQ(keyboard_interactive_answers(3, "pw"), (std::vector<std::string>{"pw", "pw", "pw"}));
}

TEST(LoginText, AllowedMethodsAndTheTextWhenTheOneNeededIsMissing) {
    EXPECT_EQ(auth_methods("publickey,password,keyboard-interactive"),
              (std::vector<std::string>{"publickey", "password", "keyboard-interactive"}));
    // Empty pieces between commas are dropped, so stray commas never turn into a method with an
    // empty name.
    EXPECT_EQ(auth_methods(",publickey,,"), (std::vector<std::string>{"publickey"}));
    EXPECT_TRUE(auth_methods("").empty());
    EXPECT_EQ(method_not_allowed_error("publickey", {"password", "keyboard-interactive"}),
              "[Session(-33)] the server does not allow publickey login; it allows: password, "
              "keyboard-interactive");
    // With nothing to list the text says "none" rather than ending after the colon.
    EXPECT_EQ(method_not_allowed_error("publickey", {}),
              "[Session(-33)] the server does not allow publickey login; it allows: none");
}

TEST(LoginText, WelcomeIsTheTrimmedBannerWhenItIsFitToShow) {
    // One letter, kMaxBannerBytes - 2 spaces and one letter make exactly kMaxBannerBytes. The
    // letters at both ends keep trimming from shortening it.
    const std::string at_limit = "a" + std::string(kMaxBannerBytes - 2, ' ') + "b";
    struct Case {
        const char* label;
        std::string raw;
        std::optional<std::string> expected;
    };
    // The limit applies to the raw bytes before trimming: at_limit plus one space is refused
    // although its trimmed form would fit. Trimming also removes Unicode spaces such as U+3000 and
    // U+00A0, but not control characters. Invalid UTF-8 is refused as a whole instead of being
    // repaired, and so is a sequence cut off at the end.
    const Case cases[] = {
        {"trimmed", "\n  Authorised use only  \r\n\n", "Authorised use only"},
        {"lines inside kept", " one\ntwo ", "one\ntwo"},
        {"Unicode white space trimmed", "\u3000caf\u00e9\u00a0", "caf\u00e9"},
        {"control characters are text", "\x1b[31mred\x07 \t", "\x1b[31mred\x07"},
        {"blank", " \t\r\n ", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "Caf\xe9", std::nullopt},
        {"cut UTF-8 sequence", "caf\xc3", std::nullopt},
        {"at the limit", at_limit, "a" + std::string(kMaxBannerBytes - 2, ' ') + "b"},
        {"over the limit", at_limit + "c", std::nullopt},
        {"over the limit, white space only beyond it", at_limit + " ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(banner_welcome(c.raw), c.expected) << c.label;
}

}  // namespace
}  // namespace tarrow
