// Against the real FTP server of the fixture, over plain FTP and explicit FTPS, in
// passive and active mode.
#include <cstdlib>

#include "ftp_test_support.hpp"
#include "ftp/connect_ftp.hpp"

using namespace tarrow;
using ftp_test::Sink;
using ftp_test::Source;

namespace {

// One way to reach the server: protocol, plus who opens the data connection. Every TEST_P below
// runs once for each value listed in INSTANTIATE_TEST_SUITE_P.
struct Mode {
    // googletest finds this by argument-dependent lookup and prints "ftp_passive" for a parameter.
    // Without it the raw bytes of the struct would be printed, a pointer that can differ from run
    // to run among them.
    friend void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
    Protocol protocol;
    bool passive;
    const char* name;
};

// Both helpers read GetParam(), so they work only inside a TEST_P. Each test and mode gets a
// fixture of its own and opens its own connection; no session carries over.
class ProftpdModes : public ::testing::TestWithParam<Mode> {
protected:
    // ASSERT_* cannot be used in a function that returns a value, so a failed connect is recorded
    // as a non-fatal failure and comes back as null. Callers have to ASSERT_TRUE the result before
    // using it.
    std::unique_ptr<Remote> open(const ftp_test::Server& s) {
        auto remote = connect_ftp(ftp_test::params(s, GetParam().protocol, GetParam().passive));
        EXPECT_TRUE(remote) << remote.error();
        return remote ? std::move(*remote) : nullptr;
    }
    // Keeps the modes out of each other's files on the shared server: "manage" becomes
    // "manage-ftp_passive", "manage-ftps_active" and so on.
    std::string folder_name(const char* what) { return std::string(what) + "-" + GetParam().name; }
};

TEST_P(ProftpdModes, ListsFolderAndManagesEntries) {
    REQUIRE_FTP_SERVER(s);
    auto dir = ftp_test::test_folder(s, folder_name("manage"));
    // The same folder from two sides: dir is its path on disk, remote_dir its path for the server.
    // Writing or checking through dir goes round the client, so the client's answers are held
    // against the real files.
    std::string remote_dir = ftp_test::remote_of(s, dir);
    ftp_test::write_file(dir / "b.txt", "hello");
    auto remote = open(s);
    ASSERT_TRUE(remote);

    auto welcome = remote->welcome();
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->starts_with("220 ")) << *welcome;
    // value_or turns a failed pwd into "?", which fails the comparison instead of reading an
    // absent value.
    EXPECT_EQ(remote->pwd().value_or("?"), "/");

    ASSERT_TRUE(remote->mkdir(remote_dir + "/Sub")) << "mkdir";
    // Asked for with a trailing slash, which listing->path must not keep; the entry paths checked
    // below hold a single slash before the name.
    auto listing = remote->list(remote_dir + "/");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->path, remote_dir);
    EXPECT_EQ(listing->parent, "/" + dir.parent_path().filename().string());
    // An assertion, since the entries are indexed next. The exact count also catches "." or ".."
    // kept as entries. "Sub" comes first whether folders lead or names go by byte value ('S' is
    // 83, 'b' is 98).
    ASSERT_EQ(listing->entries.size(), 2u);
    EXPECT_EQ(listing->entries[0].name, "Sub");
    EXPECT_EQ(listing->entries[0].kind, EntryKind::dir);
    EXPECT_EQ(listing->entries[1].name, "b.txt");
    EXPECT_EQ(listing->entries[1].path, remote_dir + "/b.txt");
    EXPECT_EQ(listing->entries[1].size, 5u);
    EXPECT_TRUE(listing->entries[1].modified.has_value());

    EXPECT_EQ(remote->size(remote_dir + "/b.txt"), std::optional<std::uint64_t>(5));
    // A missing file gives an empty optional here, not an error text as the other calls do.
    EXPECT_FALSE(remote->size(remote_dir + "/missing").has_value());

    ASSERT_TRUE(remote->rename(remote_dir + "/b.txt", remote_dir + "/Sub/c.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Sub" / "c.txt"));
    // The code shows twice in the error: once in brackets from the client, once at the start of
    // the server's own line. The server's wording after it is left unchecked.
    auto refused = remote->rename(remote_dir + "/nothing", remote_dir + "/x");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Invalid response: [550] 550 ")) << refused.error();

    // Some FTP servers answer LIST on a file with a line for that file, so a path that is no
    // folder must come back as an error and not as a listing of one entry.
    auto not_a_folder = remote->list(remote_dir + "/Sub/c.txt");
    ASSERT_FALSE(not_a_folder);
    EXPECT_TRUE(not_a_folder.error().starts_with("Invalid response: [550]")) << not_a_folder.error();

    // The file goes first, as a folder must be empty before the server removes it.
    ASSERT_TRUE(remote->delete_file(remote_dir + "/Sub/c.txt"));
    ASSERT_TRUE(remote->remove_dir(remote_dir + "/Sub"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Sub"));
    EXPECT_TRUE(remote->alive());
    remote->close();
}

TEST_P(ProftpdModes, ARenameOntoATakenNameIsRefusedAndBothEntriesStay) {
    REQUIRE_FTP_SERVER(s);
    auto dir = ftp_test::test_folder(s, folder_name("rename-taken"));
    std::string remote_dir = ftp_test::remote_of(s, dir);
    ftp_test::write_file(dir / "draft.txt", "draft");
    ftp_test::write_file(dir / "final.txt", "final");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "empty");
    auto remote = open(s);
    ASSERT_TRUE(remote);
    struct Case {
        const char *from, *to;
    };
    // On POSIX a plain rename would silently replace the target in the first case (file onto file)
    // and the third (folder onto empty folder). The expected error has no "Invalid response"
    // prefix and no reply code: it is the client's own text, not the server's refusal.
    for (const Case& c : {Case{"draft.txt", "final.txt"}, Case{"draft.txt", "folder"}, Case{"folder", "empty"},
                          Case{"folder", "final.txt"}}) {
        auto got = remote->rename(remote_dir + "/" + c.from, remote_dir + "/" + c.to);
        ASSERT_FALSE(got) << c.from << " -> " << c.to;
        EXPECT_EQ(got.error(), remote_dir + "/" + c.to + " already exists");
    }
    EXPECT_EQ(ftp_test::whole_file(dir / "draft.txt"), "draft");
    EXPECT_EQ(ftp_test::whole_file(dir / "final.txt"), "final");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "empty"));
    ASSERT_TRUE(remote->rename(remote_dir + "/draft.txt", remote_dir + "/second.txt"));
    EXPECT_EQ(ftp_test::whole_file(dir / "second.txt"), "draft");
    remote->close();
}

TEST_P(ProftpdModes, RemoveTreeDeletesDepthFirst) {
    REQUIRE_FTP_SERVER(s);
    auto dir = ftp_test::test_folder(s, folder_name("tree"));
    std::string remote_dir = ftp_test::remote_of(s, dir);
    auto remote = open(s);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->mkdir(remote_dir + "/t"));
    ASSERT_TRUE(remote->mkdir(remote_dir + "/t/b"));
    ASSERT_TRUE(remote->mkdir(remote_dir + "/t/b/deeper"));
    // One file on each level. Removing a folder needs it empty, so y has to go before deeper,
    // deeper and x before b, and a and b before t.
    for (const char* f : {"/t/a", "/t/b/x", "/t/b/deeper/y"}) {
        Source src{"data"};
        ASSERT_TRUE(remote->upload(src.reader(), remote_dir + f, [](std::uint64_t) { return true; }));
    }
    ASSERT_TRUE(remote->remove_tree(remote_dir + "/t"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t"));
    EXPECT_TRUE(remote->alive());
}

TEST_P(ProftpdModes, TransfersKeepEveryByte) {
    REQUIRE_FTP_SERVER(s);
    auto dir = ftp_test::test_folder(s, folder_name("bytes"));
    std::string remote_dir = ftp_test::remote_of(s, dir);
    auto remote = open(s);
    ASSERT_TRUE(remote);
    // Nothing, one byte, exactly 64 KiB, one byte beyond it, and 3 MiB plus 17 bytes, so that the
    // last piece of a transfer is full, tiny or absent.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                          std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(n);
        std::string bytes = ftp_test::random_bytes(n, static_cast<unsigned>(n));
        std::string name = "/up-" + std::to_string(n);
        Source src{bytes};
        std::uint64_t progressed = 0;
        int calls = 0;
        // The callback gets the bytes of one step, not a running total, so the sum has to come to
        // n. An empty upload makes no call at all.
        auto up = remote->upload(src.reader(), remote_dir + name, [&](std::uint64_t chunk) {
            EXPECT_LE(chunk, kChunkSize);
            progressed += chunk;
            ++calls;
            return true;
        });
        ASSERT_TRUE(up) << up.error();
        EXPECT_EQ(progressed, n);
        if (n == 0) {
            EXPECT_EQ(calls, 0);
        }
        // substr(1) drops the leading slash: joining dir with the absolute "/up-1" would discard
        // dir and look in the root folder.
        ASSERT_EQ(ftp_test::whole_file(dir / name.substr(1)), bytes);

        Sink sink;
        progressed = 0;
        auto down = remote->download(remote_dir + name, sink.writer(), [&](std::uint64_t chunk) {
            progressed += chunk;
            return true;
        });
        ASSERT_TRUE(down) << down.error();
        EXPECT_EQ(progressed, n);
        // Compared as a bool, so a mismatch does not print megabytes of binary data.
        ASSERT_TRUE(sink.data == bytes);
        EXPECT_EQ(remote->size(remote_dir + name), std::optional<std::uint64_t>(n));
    }
    Sink sink;
    auto missing = remote->download(remote_dir + "/missing", sink.writer(), [](std::uint64_t) { return true; });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Invalid response: [550]")) << missing.error();
    EXPECT_TRUE(remote->alive());
}

TEST_P(ProftpdModes, CancelStopsTransfersAndKeepsTheConnection) {
    REQUIRE_FTP_SERVER(s);
    auto dir = ftp_test::test_folder(s, folder_name("cancel"));
    std::string remote_dir = ftp_test::remote_of(s, dir);
    std::string bytes = ftp_test::random_bytes(4 * 1024 * 1024, 7);
    ftp_test::write_file(dir / "big", bytes);
    auto remote = open(s);
    ASSERT_TRUE(remote);

    Sink sink;
    int calls = 0;
    // Returns true for call 1 and false for call 2. calls == 2 afterwards shows that the callback
    // is not asked again once it has said stop. The file must be larger than two steps can carry,
    // or nothing would be left to cut off.
    auto down = remote->download(remote_dir + "/big", sink.writer(), [&](std::uint64_t) { return ++calls < 2; });
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Cancelled");
    EXPECT_EQ(calls, 2);
    EXPECT_LT(sink.data.size(), bytes.size());
    // What arrived before the stop stays in the sink and must be an exact beginning of the file.
    EXPECT_EQ(sink.data, bytes.substr(0, sink.data.size()));
    EXPECT_TRUE(remote->alive());

    Source src{bytes};
    calls = 0;
    // Stops at the third step, when part of the file has been read from the source. Unlike the
    // download, a cancelled upload leaves nothing behind.
    auto up = remote->upload(src.reader(), remote_dir + "/partial", [&](std::uint64_t) { return ++calls < 3; });
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), "Cancelled");
    EXPECT_FALSE(std::filesystem::exists(dir / "partial"));
    // Checks every name left in the folder, so a leftover is found whatever it is called.
    for (const auto& left : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(left.path().filename(), "big") << "no temporary file is left";
    EXPECT_TRUE(remote->alive());

    // The connection still moves whole files afterwards.
    Sink again;
    ASSERT_TRUE(remote->download(remote_dir + "/big", again.writer(), [](std::uint64_t) { return true; }));
    EXPECT_TRUE(again.data == bytes);
}

// Data connections take in many TLS records a read: a listing of many records, a
// download cancelled (ABOR) with records still unread, small files one after another
// (each data connection closed with its TLS goodbye) all leave the control connection
// in step, and every byte arrives once.
TEST_P(ProftpdModes, DataConnectionsKeepInStepAcrossManyRecords) {
    REQUIRE_FTP_SERVER(s);
    auto dir = ftp_test::test_folder(s, folder_name("records"));
    std::string remote_dir = ftp_test::remote_of(s, dir);
    // A TLS record carries at most 16 KiB, so a listing of this size takes about ten. The plain
    // FTP modes run the same steps without records.
    constexpr int kFiles = 2000;  // a listing of about 150 KB
    // Each file holds its own number as text, so bytes that belong to another transfer show up as
    // wrong content.
    for (int i = 0; i < kFiles; ++i)
        ftp_test::write_file(dir / ("a-rather-long-file-name-to-fill-the-listing-" + std::to_string(i)), std::to_string(i));
    std::string bytes = ftp_test::random_bytes(6 * 1024 * 1024, 11);
    ftp_test::write_file(dir / "big", bytes);
    auto remote = open(s);
    ASSERT_TRUE(remote);

    // The second pass uses the same connection: a reply left unread by the first would be taken
    // for the answer to a later command.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        auto listing = remote->list(remote_dir);
        ASSERT_TRUE(listing) << listing.error();
        // The 2000 numbered files and "big".
        EXPECT_EQ(listing->entries.size(), static_cast<std::size_t>(kFiles + 1));

        Sink cut;
        int calls = 0;
        auto down = remote->download(remote_dir + "/big", cut.writer(), [&](std::uint64_t) { return ++calls < 3; });
        ASSERT_FALSE(down);
        EXPECT_EQ(down.error(), "Cancelled");
        EXPECT_EQ(cut.data, bytes.substr(0, cut.data.size()));

        // Ten short transfers straight after the cancelled one, each expected to bring just its
        // digit, "0" to "9".
        for (int i = 0; i < 10; ++i) {
            Sink small;
            ASSERT_TRUE(remote->download(remote_dir + "/a-rather-long-file-name-to-fill-the-listing-" + std::to_string(i),
                                         small.writer(), [](std::uint64_t) { return true; }));
            EXPECT_EQ(small.data, std::to_string(i));
        }
        Sink whole;
        ASSERT_TRUE(remote->download(remote_dir + "/big", whole.writer(), [](std::uint64_t) { return true; }));
        EXPECT_TRUE(whole.data == bytes);
    }
    EXPECT_TRUE(remote->alive());
}

// The last argument builds the test names, such as
// Modes/ProftpdModes.TransfersKeepEveryByte/ftps_active. googletest accepts only letters, digits
// and underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Modes, ProftpdModes,
                         ::testing::Values(Mode{Protocol::ftp, true, "ftp_passive"},
                                           Mode{Protocol::ftp, false, "ftp_active"},
                                           Mode{Protocol::ftps, true, "ftps_passive"},
                                           Mode{Protocol::ftps, false, "ftps_active"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Proftpd, LoginFailuresAndAnonymous) {
    REQUIRE_FTP_SERVER(s);
    // One set of parameters is changed from case to case, so each attempt starts from what the one
    // before left in it.
    auto p = ftp_test::params(s, Protocol::ftp);
    p.password = "wrong";
    auto wrong = connect_ftp(p);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("Login failed: Invalid response: [530] 530 ")) << wrong.error();

    // A line break ends an FTP command, so the rest of this password would go out as a command of
    // its own. The error carries no reply code: the client refuses before sending it.
    p.password = "bad\npassword";
    auto crlf = connect_ftp(p);
    ASSERT_FALSE(crlf);
    EXPECT_EQ(crlf.error(), "Login failed: Connection error: FTP command must not contain CR or LF");

    // A user of blanks logs in anonymously.
    p.user = "   ";
    p.password = "";
    auto anon = connect_ftp(p);
    ASSERT_TRUE(anon) << anon.error();
    auto listing = (*anon)->list("/pub");
    ASSERT_TRUE(listing) << listing.error();
    // The fixture's /pub has to hold readme.txt and nothing else.
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].name, "readme.txt");
}

TEST(Proftpd, CertificatePolicy) {
    REQUIRE_FTP_SERVER(s);
    auto p = ftp_test::params(s, Protocol::ftps);
    // Has to run before SSL_CERT_FILE is set below, while the fixture's certificate is still
    // unknown. The error names the TLS step, not the login.
    p.accept_invalid_certs = false;
    auto refused = connect_ftp(p);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("TLS negotiation failed: Connection error: invalid peer certificate"))
        << refused.error();

    // "ftp" ignores the certificate setting altogether.
    auto plain = ftp_test::params(s, Protocol::ftp);
    plain.accept_invalid_certs = false;
    EXPECT_TRUE(connect_ftp(plain));

    // A host name the certificate does not carry is refused even when the issuer is trusted.
    auto wrong_name = p;
    wrong_name.host = "localhost";
    // Without a certificate path from the fixture, the checks that need a trusted issuer are left
    // out.
    if (!s.cert.empty()) {
        setenv("SSL_CERT_FILE", s.cert.c_str(), 1);
        // Succeeds first to show that the issuer is now trusted. The next attempt differs only in
        // its host, so its refusal can come only from the name.
        auto trusted = connect_ftp(p);
        EXPECT_TRUE(trusted) << trusted.error();
        auto named = connect_ftp(wrong_name);
        ASSERT_FALSE(named);
        EXPECT_TRUE(named.error().starts_with("TLS negotiation failed: Connection error: invalid peer certificate"))
            << named.error();
        // The environment belongs to the whole process, so a later test would otherwise still see
        // the fixture's certificate as trusted.
        unsetenv("SSL_CERT_FILE");
    }
}

}  // namespace
