// Reading what a server offers from its first bytes, and naming what it has nothing in
// common with.
#include <gtest/gtest.h>

#include <string>

#include "sftp/kex_offer.hpp"

namespace tarrow {
namespace {

// Hand-built bytes play the server's opening here. put_u32 and name_list make the length-prefixed
// fields, kexinit_packet joins them into one packet from a Lists value, and the tests put the
// kHello line in front before calling parse_kex_offer. Some tests read the lists back or damage
// one part and expect no offer. Others pass the parsed lists with enabled_methods() to
// unmatched_offer, where an empty text means that both sides share something of each kind they
// need.
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

std::string name_list(const std::string& names) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(names.size()));
    return out + names;
}

// The defaults have a match in enabled_methods() for each kind, so a test overrides just the list
// it wants to fail.
struct Lists {
    std::string kex = "curve25519-sha256,diffie-hellman-group14-sha256";
    std::string host_keys = "rsa-sha2-512,ssh-ed25519";
    std::string ciphers = "chacha20-poly1305@openssh.com,aes128-ctr";
    std::string macs = "hmac-sha2-256-etm@openssh.com";
};

std::string kexinit_packet(const Lists& l, std::uint8_t type = 20) {
    std::string payload(1, static_cast<char>(type));
    payload += std::string(16, '\x5a');  // cookie
    // Ciphers and MACs go in twice, once for each direction, client to server first. A packet
    // built here therefore never differs by direction; the split offer further down is filled in
    // by hand for that.
    for (const std::string* list : {&l.kex, &l.host_keys, &l.ciphers, &l.ciphers, &l.macs, &l.macs})
        payload += name_list(*list);
    payload += name_list("none,zlib@openssh.com") + name_list("none") + name_list("") + name_list("");
    payload += std::string(5, '\0');  // first_kex_packet_follows, reserved
    const std::uint8_t padding = static_cast<std::uint8_t>(8 - (payload.size() + 5) % 8 + 4);
    std::string packet;
    // The length counts the padding byte, the payload and the padding, but not its own four bytes.
    // With the default lists the payload is 296 bytes and the padding 7, so the field says 304 and
    // the packet is 308 bytes long.
    put_u32(packet, static_cast<std::uint32_t>(1 + payload.size() + padding));
    packet += static_cast<char>(padding);
    packet += payload;
    packet += std::string(padding, '\0');
    return packet;
}

const std::string kHello = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n";

TEST(KexOffer, ReadsTheListsAfterTheIdentificationLine) {
    Lists lists;
    // Lines may come before the identification line, ended by CR LF or by a bare LF. The bytes
    // after the packet must be left alone, since its length field says where it ends.
    for (const std::string& before : {std::string(), std::string("Welcome, a line before\r\nand another\n")}) {
        auto offer = parse_kex_offer(before + kHello + kexinit_packet(lists) + "encrypted-rest");
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->kex, (std::vector<std::string>{"curve25519-sha256", "diffie-hellman-group14-sha256"}));
        EXPECT_EQ(offer->host_keys, (std::vector<std::string>{"rsa-sha2-512", "ssh-ed25519"}));
        EXPECT_EQ(offer->ciphers_to_client,
                  (std::vector<std::string>{"chacha20-poly1305@openssh.com", "aes128-ctr"}));
        EXPECT_EQ(offer->macs_to_server, (std::vector<std::string>{"hmac-sha2-256-etm@openssh.com"}));
    }
}

TEST(KexOffer, AnythingShortOfAWholeKexinitIsNoOffer) {
    const std::string packet = kexinit_packet(Lists{});
    std::string wrong_length = packet;
    wrong_length[0] = '\x7f';  // far longer than what follows
    std::string padding_too_long = packet;
    // Claiming 255 bytes of padding in a packet of length 304 leaves a payload of 48, which ends
    // in the middle of the first name list.
    padding_too_long[4] = '\xff';
    // Each case breaks one thing: a missing or overlong identification line, a packet cut by one
    // byte, a false length or padding, another message type, or a length of zero that has no room
    // even for the padding byte.
    const std::string cases[] = {
        "",
        kHello,
        "no identification line\n" + packet,
        kHello + packet.substr(0, packet.size() - 1),
        kHello + wrong_length,
        kHello + padding_too_long,
        kHello + kexinit_packet(Lists{}, 21),
        "SSH-2.0-" + std::string(300, 'x') + "\r\n" + packet,
        kHello + std::string("\0\0\0\0", 4),
    };
    for (const std::string& bytes : cases) EXPECT_FALSE(parse_kex_offer(bytes)) << testing::PrintToString(bytes);
}

TEST(KexOffer, NamesEachKindWithNothingInCommon) {
    struct Case {
        const char* label;
        Lists offer;
        std::string expected;
    };
    // The markers a server adds to its key exchange list are not algorithms to name.
    Lists legacy{.kex = "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,ext-info-s,"
                        "kex-strict-s-v00@openssh.com",
                 .host_keys = "ssh-rsa",
                 .ciphers = "aes256-cbc,aes128-cbc",
                 .macs = "hmac-sha2-256"};
    // The chacha20-poly1305 cipher authenticates its own data, so having no MAC in common does no
    // harm while it is the cipher both sides share. Replacing it with aes256-ctr makes the same
    // MAC list a problem.
    Lists old_macs{.ciphers = "chacha20-poly1305@openssh.com,aes128-cbc", .macs = "hmac-md5,umac-64@openssh.com"};
    Lists old_macs_ctr = old_macs;
    old_macs_ctr.ciphers = "aes256-ctr";
    Lists only_dss{.host_keys = "ssh-dss"};
    const Case cases[] = {
        {"today's OpenSSH", Lists{}, ""},
        {"only what OpenSSH no longer enables", legacy,
         "key exchange diffie-hellman-group14-sha1, diffie-hellman-group1-sha1; host keys ssh-rsa; "
         "ciphers aes256-cbc, aes128-cbc"},
        {"old MACs, but the cipher brings its own", old_macs, ""},
        {"old MACs with a cipher that needs one", old_macs_ctr, "MACs hmac-md5, umac-64@openssh.com"},
        {"a DSA host key only", only_dss, "host keys ssh-dss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto offer = parse_kex_offer(kHello + kexinit_packet(c.offer));
        ASSERT_TRUE(offer);
        EXPECT_EQ(unmatched_offer(*offer, enabled_methods()), c.expected);
    }
    KexOffer split;
    split.kex = {"curve25519-sha256"};
    split.host_keys = {"ssh-ed25519"};
    split.ciphers_to_server = {"aes128-cbc"};
    split.ciphers_to_client = {"aes128-ctr"};
    // aes128-ctr needs a MAC and the expected text names none, so hmac-sha1 has to be among the
    // enabled ones. Only the direction without a match is named.
    split.macs_to_server = split.macs_to_client = {"hmac-sha1"};
    EXPECT_EQ(unmatched_offer(split, enabled_methods()), "ciphers to the server aes128-cbc");
}

TEST(KexOffer, EnablesNothingOpenSshDropped) {
    const MethodPrefs& prefs = enabled_methods();
    // These are searched for as substrings, so "-cbc" covers every CBC cipher. A trailing comma
    // marks the end of a name, and the search adds one to the list so that its last name is
    // covered too.
    for (std::string_view dropped :
         {"diffie-hellman-group14-sha1,", "diffie-hellman-group1-sha1", "group-exchange-sha1", "ssh-rsa,",
          "ssh-dss", "-cbc", "arcfour", "hmac-md5", "hmac-sha1-96", "ripemd"}) {
        for (std::string_view list : {prefs.kex, prefs.host_keys, prefs.ciphers, prefs.macs})
            EXPECT_EQ((std::string(list) + ",").find(dropped), std::string::npos) << dropped << " in " << list;
    }
}

}  // namespace
}  // namespace tarrow
