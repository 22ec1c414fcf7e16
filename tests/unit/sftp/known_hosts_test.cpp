// The known-hosts store through libssh2 (plain, bracketed and hashed names), the
// verdict over both files, and saving without losing entries.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "forked_writers.hpp"
#include "sftp/host_key_check.hpp"
#include "sftp/known_hosts.hpp"

namespace tarrow {
namespace {

// Known-hosts text is built in a fresh temporary directory and read back through libssh2, with
// base64 and hashed_name producing entries in OpenSSH's format. The fixture's check writes a file,
// loads it and asks for a verdict on one host, port and key. Saving is tested apart from lookup:
// append_known_host_line works on the file itself, from one caller, from threads and from
// processes. The last test needs no files, as decide_host_key only combines verdicts already
// reached.
std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For the 20-byte salt
    // the buffer is 4 * 7 + 1 = 29 bytes, the call returns 28, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The OpenSSH hashed form of a host-name field: |1|salt|HMAC-SHA1(salt, name).
std::string hashed_name(const std::string& name) {
    // A fixed salt keeps the entries the same from run to run. The name is hashed as it would
    // stand in the file, so a host on another port is passed in with its brackets and port.
    std::string salt = "0123456789abcdefghij";
    unsigned char mac[20];
    unsigned len = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
    return "|1|" + base64(salt) + "|" + base64(std::string_view(reinterpret_cast<char*>(mac), len));
}

// Gives each test its own libssh2 session and directory. A known-hosts store belongs to the
// session it was made with, so it has to be freed before session_ goes; the tests keep their
// stores in locals, which end first.
class KnownHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ssh_library_init();
        session_.reset(libssh2_session_init());
        ASSERT_TRUE(session_);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tarrow-known-hosts-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write_file(const std::string& name, const std::string& text) {
        std::filesystem::path path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the path is handed out.
        std::ofstream(path) << text;
        return path;
    }

    // Overwrites the same file on each call, so no entry carries over from one case to the next.
    // Requiring a complete read matters for the not_found cases: the entry was read and did not
    // match, rather than being skipped as unreadable.
    KnownHostResult check(const std::string& file_text, const std::string& host,
                          std::uint16_t port, const HostKey& key) {
        auto store = read_known_hosts(session_.get(), write_file("kh", file_text));
        EXPECT_TRUE(store && store->complete) << file_text;
        return check_known_host(store->store.get(), host, port, key);
    }

    SessionPtr session_;
    std::filesystem::path dir_;
    // The blobs are plain text, not real keys, which is enough because the tests only encode and
    // compare them. Two share a type and differ in content; the third has another type.
    const HostKey ed_{"ed25519-key-blob-one", LIBSSH2_HOSTKEY_TYPE_ED25519};
    const HostKey ed_other_{"ed25519-key-blob-two", LIBSSH2_HOSTKEY_TYPE_ED25519};
    const HostKey ecdsa_{"ecdsa-key-blob", LIBSSH2_HOSTKEY_TYPE_ECDSA_256};
};

TEST_F(KnownHostsTest, HostNameFieldBracketsEveryPortButTwentyTwo) {
    EXPECT_EQ(known_host_name("example.org", 22), "example.org");
    EXPECT_EQ(known_host_name("example.org", 2222), "[example.org]:2222");
    EXPECT_EQ(known_host_name("::1", 22022), "[::1]:22022");
}

TEST_F(KnownHostsTest, PlainBracketedAndHashedNamesMatchTheirPort) {
    // The leading space lets this follow any host field directly, plain or hashed.
    const std::string key = " ssh-ed25519 " + base64(ed_.blob) + "\n";
    struct Case {
        std::string entry_name;
        std::uint16_t port;
        KnownHostResult expected;
    };
    const Case cases[] = {
        {"host.test", 22, KnownHostResult::match},
        {"[host.test]:2222", 2222, KnownHostResult::match},
        {"[host.test]:2222", 2223, KnownHostResult::not_found},
        {"[host.test]:2222", 22, KnownHostResult::not_found},
        {"other.test", 22, KnownHostResult::not_found},
        // A port-22 entry says nothing about other ports of the host.
        {"host.test", 2222, KnownHostResult::not_found},
        {hashed_name("host.test"), 2222, KnownHostResult::not_found},
        {hashed_name("host.test"), 22, KnownHostResult::match},
        {hashed_name("[host.test]:2222"), 2222, KnownHostResult::match},
        {hashed_name("[host.test]:2222"), 22, KnownHostResult::not_found},
        {hashed_name("other.test"), 22, KnownHostResult::not_found},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.entry_name + key, "host.test", c.port, ed_), c.expected)
            << c.entry_name << " port " << c.port;
}

// A mismatch needs an entry for the same host, port and key type with different bytes. A server
// may hold keys of several types, so a stored ed25519 key says nothing about an ECDSA one, and an
// entry for port 22 cannot contradict a key seen on port 2222.
TEST_F(KnownHostsTest, ADifferentKeyOfTheSameTypeIsAMismatchAnotherTypeIsNot) {
    const std::string entry = "[host.test]:2222 ssh-ed25519 " + base64(ed_.blob) + "\n";
    EXPECT_EQ(check(entry, "host.test", 2222, ed_other_), KnownHostResult::mismatch);
    EXPECT_EQ(check(entry, "host.test", 2222, ecdsa_), KnownHostResult::not_found);
    const std::string hashed = hashed_name("[host.test]:2222") + " ssh-ed25519 " + base64(ed_.blob) + "\n";
    EXPECT_EQ(check(hashed, "host.test", 2222, ed_other_), KnownHostResult::mismatch);
    const std::string port22 = "host.test ssh-ed25519 " + base64(ed_.blob) + "\n";
    EXPECT_EQ(check(port22, "host.test", 2222, ed_other_), KnownHostResult::not_found);
}

// Neither a missing file nor a bad line is an error: a store still comes back, with complete set
// to false. One unparseable line is enough for that, even after a good entry.
TEST_F(KnownHostsTest, UnreadableFilesAreNotComplete) {
    auto missing = read_known_hosts(session_.get(), dir_ / "absent");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->complete);
    auto broken = read_known_hosts(
        session_.get(), write_file("broken", "host.test ssh-ed25519 " + base64(ed_.blob) +
                                                 "\ngarbage\n"));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->complete);
}

TEST_F(KnownHostsTest, AddedEntryIsPlainWithOurComment) {
    // The absent file serves as an empty store to add to.
    auto store = read_known_hosts(session_.get(), dir_ / "absent");
    ASSERT_TRUE(store);
    // The name is given as it will stand in the file, brackets included, while check_known_host
    // takes host and port apart. The call gets no path: it changes the store in memory and returns
    // the line, without a newline, for append_known_host_line to save.
    auto line = add_known_host(session_.get(), store->store.get(), "[127.0.0.1]:2222", ed_);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "[127.0.0.1]:2222 ssh-ed25519 " + base64(ed_.blob) + " added by Tarrow FTP");
    EXPECT_EQ(check_known_host(store->store.get(), "127.0.0.1", 2222, ed_), KnownHostResult::match);
}

TEST_F(KnownHostsTest, SavingKeepsEveryLineAndTheFileMode) {
    // The last line has no newline on purpose. The save has to end it first, or the new entry
    // would be joined to it and both would be lost. The line libssh2 cannot parse must survive as
    // well, so the old text has to be kept as text.
    const std::string before = hashed_name("a.test") + " ssh-ed25519 " + base64(ed_.blob) +
                               "\n# a comment\nnot parseable by libssh2";
    std::filesystem::path file = write_file("known_hosts", before);
    // Set explicitly because the mode of a new file depends on the umask.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(append_known_host_line(file, "b.test ssh-ed25519 AAAA added by Tarrow FTP"));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), before + "\nb.test ssh-ed25519 AAAA added by Tarrow FTP\n");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind, only the lock every save takes.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"known_hosts", "known_hosts.lock"}));
}

TEST_F(KnownHostsTest, ConcurrentSavesLoseNoEntry) {
    std::filesystem::path file = dir_ / "known_hosts";
    std::vector<std::thread> threads;
    // The file does not exist yet, so the threads also compete to create it. Every line is unique,
    // "3-7 ..." for thread 3 and step 7, so a save that overwrote another would leave fewer than 8
    // * 10 = 80 in the set.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string line = std::to_string(t) + "-" + std::to_string(i) + " ssh-ed25519 AAAA";
                ASSERT_TRUE(append_known_host_line(file, line));
            }
        });
    for (auto& t : threads) t.join();
    std::ifstream in(file);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    EXPECT_EQ(lines.size(), 80u);
}

// Two copies of the application (or a tool) trusting keys at once: each process saves
// while the others do, and a reader meanwhile only ever finds whole lines.
TEST_F(KnownHostsTest, ConcurrentSavesInSeveralProcessesLoseNoEntryAndShowNoHalfFile) {
    std::filesystem::path file = dir_ / "known_hosts";
    constexpr int kProcesses = 4, kLines = 25;
    int torn = 0;
    bool written = test::run_forked_writers(
        kProcesses,
        [&](int p) {
            bool ok = true;
            // With &= the append runs even after an earlier one failed. The result goes back as a
            // return value because a gtest failure recorded in a child process would not reach the
            // parent.
            for (int i = 0; i < kLines; ++i)
                ok &= static_cast<bool>(append_known_host_line(file, "p" + std::to_string(p) + "-" + std::to_string(i) + " ssh-ed25519 AAAA"));
            return ok;
        },
        [&] {
            std::stringstream text;
            text << std::ifstream(file).rdbuf();
            std::string seen = text.str();
            // An empty read is fine, as the first save may not have happened yet. Any other
            // content has to end in a newline and consist of lines such as "p0-3 ssh-ed25519
            // AAAA".
            if (!seen.empty() && seen.back() != '\n') ++torn;
            for (std::size_t at = 0; at < seen.size();) {
                std::size_t end = seen.find('\n', at);
                // The unfinished tail was already counted above.
                if (end == std::string::npos) break;
                if (seen.compare(at, 1, "p") != 0 || seen.substr(at, end - at).find(" ssh-ed25519 AAAA") == std::string::npos) ++torn;
                at = end + 1;
            }
        });
    EXPECT_TRUE(written);
    EXPECT_EQ(torn, 0);
    std::ifstream in(file);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kLines));
}

TEST(HostKeyVerdictTest, ChangedWinsThenMatchThenTrust) {
    using R = KnownHostResult;
    using V = HostKeyVerdict;
    const std::string fp = "SHA256:abc";
    struct Case {
        std::optional<R> user;
        R app;
        std::optional<std::string> trust;
        V expected;
    };
    // A mismatch in either file wins, even over a match in the other and a trusted fingerprint.
    // Next, a match in either accepts. Only then does the trust value count, and it must equal the
    // fingerprint exactly: "sha256:abc" fails on case alone. A failure weighs no more than
    // not_found, and a missing user verdict is simply passed over.
    const Case cases[] = {
        {std::nullopt, R::not_found, std::nullopt, V::unknown},
        {std::nullopt, R::not_found, fp, V::trust},
        {std::nullopt, R::not_found, std::string("SHA256:abd"), V::unknown},
        {std::nullopt, R::not_found, std::string("sha256:abc"), V::unknown},
        {std::nullopt, R::failure, fp, V::trust},
        {R::match, R::not_found, std::nullopt, V::accept},
        {R::not_found, R::match, std::nullopt, V::accept},
        {R::match, R::mismatch, fp, V::changed},
        {R::mismatch, R::match, fp, V::changed},
        {R::mismatch, R::not_found, fp, V::changed},
        {std::nullopt, R::mismatch, fp, V::changed},
        {R::failure, R::failure, std::nullopt, V::unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(decide_host_key(c.user, c.app, c.trust, fp), c.expected);
}

}  // namespace
}  // namespace tarrow
