#include <gtest/gtest.h>
#include <netinet/in.h>

#include "remote/os_error.hpp"
#include "remote/remote.hpp"
#include "remote/resolve_addr.hpp"
#include "remote/safe_name.hpp"
#include "remote/text_trim.hpp"
#include "remote/utf8.hpp"

using namespace tarrow;

TEST(ResolveAddr, LiteralsNeedNoLookup) {
    auto v4 = resolve_addr("127.0.0.1", 2121);
    ASSERT_TRUE(v4) << v4.error();
    EXPECT_EQ(v4->family(), AF_INET);
    EXPECT_EQ(v4->port(), 2121);
    EXPECT_EQ(v4->ip_text(), "127.0.0.1");
    auto v6 = resolve_addr("::1", 22);
    ASSERT_TRUE(v6) << v6.error();
    EXPECT_EQ(v6->family(), AF_INET6);
    EXPECT_EQ(v6->ip_text(), "::1");
}

TEST(ResolveAddr, Errors) {
    auto bracketed = resolve_addr("[::1]", 22);  // not a literal: goes to the resolver, which refuses it
    ASSERT_FALSE(bracketed);
    EXPECT_TRUE(bracketed.error().starts_with("Could not resolve [::1]: ")) << bracketed.error();
    auto nul = resolve_addr(std::string("a\0b", 3), 22);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "Could not resolve " + std::string("a\0b", 3) + ": file name contained an unexpected NUL byte");
    auto bad = resolve_addr("no-such-host.invalid", 21);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Could not resolve no-such-host.invalid: ")) << bad.error();
}

// A name looked up on the lookup's own thread gives the same answer and errors as one
// looked up in place; a raised flag ends the wait at once, whatever the lookup does.
TEST(ResolveAddr, ALookupThatCanBeCutShort) {
    Interrupt watching;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    watching.watch(flag);
    auto found = resolve_addr("localhost", 21, &watching);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port(), 21);
    auto bad = resolve_addr("no-such-host.invalid", 21, &watching);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Could not resolve no-such-host.invalid: ")) << bad.error();

    flag->store(true);
    auto cut = resolve_addr("localhost", 21, &watching);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), kCancelled);
    // An address literal needs no lookup, so nothing waits to be cut short.
    EXPECT_TRUE(resolve_addr("127.0.0.1", 21, &watching));
}

TEST(ResolveAddr, SetPortKeepsTheAddress) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        auto addr = resolve_addr(host, 21);
        ASSERT_TRUE(addr) << addr.error();
        addr->set_port(50123);
        EXPECT_EQ(addr->port(), 50123);
        EXPECT_EQ(addr->ip_text(), host);
    }
}

TEST(TextTrim, UnicodeWhiteSpaceAtTheEnds) {
    struct Case {
        std::string in, both, end;
    };
    const Case cases[] = {
        {"  alice  ", "alice", "  alice"},
        {"\t\n alice \r", "alice", "\t\n alice"},
        {"220 Ready\r\n \t\v", "220 Ready", "220 Ready"},
        // U+00A0, U+3000 and U+2003 are white space too; a trailing é is not.
        {"\u00a0\u3000al ice\u2003", "al ice", "\u00a0\u3000al ice"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"   ", "", ""},
        {"", "", ""},
        // Bytes that are not UTF-8 are content, never white space.
        {" \xff ", "\xff", " \xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.in), c.both) << c.in;
        EXPECT_EQ(trim_end_white_space(c.in), c.end) << c.in;
    }
}

TEST(ResolveAddr, LocalhostResolves) {
    auto addr = resolve_addr("localhost", 80);
    ASSERT_TRUE(addr) << addr.error();
    EXPECT_EQ(addr->port(), 80);
}

TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(repair_utf8(in), out);
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(Texts, OsErrorAndEntryPaths) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(entry_path("/", "etc"), "/etc");
    EXPECT_EQ(entry_path("/home/u", "a"), "/home/u/a");
    EXPECT_EQ(entry_path("/home/u/", "a"), "/home/u/a");
}

TEST(SafeName, KeepsPlainLastComponentsOnly) {
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../../.bashrc", false},
        {"/", false},
        {"dir/", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
        {"a", true},
        {"...", true},
        {".hidden", true},
        {"naïve", true},
        {"a\\b", true},  // an ordinary character on POSIX: paths are joined with "/"
        {"..\\x", true},
        {"\\", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
        EXPECT_EQ(check_entry_name(c.name).has_value(), c.safe) << c.name;
    }
    auto refused = check_entry_name(std::string("x\0/y", 4));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unsafe entry name from server: x\\0/y");
}
