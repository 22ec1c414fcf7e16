// Against each real FTP server of the fixtures (ProFTPD, and pure-ftpd and vsftpd in
// their default settings): names exactly as the server holds them, hidden entries listed,
// and a folder of many new files uploaded whole.
#include <set>

#include "ftp/connect_ftp.hpp"
#include "ftp_test_support.hpp"

using namespace tarrow;
namespace fs = std::filesystem;

namespace {

struct Kind {
    friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
    const char* name;
    const char* prefix;
    bool jailed;
};

class FtpServers : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        auto found = ftp_test::server_from(GetParam().prefix, GetParam().jailed);
        if (!found) GTEST_SKIP() << GetParam().name << " not running (" << GetParam().prefix << "*)";
        server_ = *found;
    }
    std::unique_ptr<Remote> open() {
        auto remote = ftp::connect_ftp_with(ftp_test::params(server_, Protocol::ftp), ftp::FtpTimeouts{});
        EXPECT_TRUE(remote) << remote.error();
        return remote ? std::unique_ptr<Remote>(std::move(*remote)) : nullptr;
    }
    ftp_test::Server server_;
};

std::set<std::string> names(const Listing& listing) {
    std::set<std::string> out;
    for (const ListEntry& e : listing.entries) out.insert(e.name);
    return out;
}

const ListEntry* find(const Listing& listing, const std::string& name) {
    for (const ListEntry& e : listing.entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Names that differ only by blanks are different files; each action reaches its own.
TEST_P(FtpServers, NamesAsTheServerHoldsThemAndHiddenEntries) {
    fs::path dir = ftp_test::test_folder(server_, std::string("names-") + GetParam().name);
    const std::string remote_dir = ftp_test::remote_of(server_, dir);
    const std::pair<const char*, const char*> files[] = {
        {"a.txt", "plain"}, {" a.txt", "leading"}, {"a.txt ", "trailing"}, {"a  b", "inner"},
        {".htaccess", "hidden"},
    };
    for (const auto& [name, body] : files) ftp_test::write_file(dir / name, body);
    for (const char* folder : {"backup", " backup"}) {
        fs::create_directory(dir / folder);
        ftp_test::write_file(dir / folder / "2024.tar", folder);
        (void)chown((dir / folder).c_str(), getpwnam(server_.user.c_str())->pw_uid, 0);
    }
    fs::create_symlink("a.txt", dir / "link");
    auto remote = open();
    ASSERT_TRUE(remote);

    auto listing = remote->list(remote_dir);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(names(*listing), (std::set<std::string>{"a.txt", " a.txt", "a.txt ", "a  b", ".htaccess", "backup",
                                                      " backup", "link"}));
    ASSERT_TRUE(find(*listing, "link"));
    EXPECT_EQ(find(*listing, "link")->kind, EntryKind::link);
    for (const auto& [name, body] : files) {
        SCOPED_TRACE(std::string("'") + name + "'");
        const ListEntry* entry = find(*listing, name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->path, remote_dir + "/" + name);
        EXPECT_EQ(entry->size, std::string(body).size());
        ftp_test::Sink sink;
        ASSERT_TRUE(remote->download(entry->path, sink.writer(), [](std::uint64_t) { return true; }));
        EXPECT_EQ(sink.data, body);
    }

    // Deleting the entries with blanks leaves their namesakes without them alone.
    ASSERT_TRUE(remote->delete_file(find(*listing, " a.txt")->path));
    ASSERT_TRUE(remote->remove_tree(find(*listing, " backup")->path));
    EXPECT_FALSE(fs::exists(dir / " a.txt"));
    EXPECT_FALSE(fs::exists(dir / " backup"));
    EXPECT_EQ(ftp_test::whole_file(dir / "a.txt"), "plain");
    EXPECT_EQ(ftp_test::whole_file(dir / "backup" / "2024.tar"), "backup");
    remote->close();
}

// A folder of many new files, as a folder upload sends it: every file arrives, and none
// costs a command that fails (pure-ftpd slows each failed command and hangs up after
// about fifty).
TEST_P(FtpServers, AFolderOfManyNewFilesArrivesWhole) {
    constexpr int kFiles = 2000;
    fs::path dir = ftp_test::test_folder(server_, std::string("many-") + GetParam().name);
    const std::string remote_dir = ftp_test::remote_of(server_, dir) + "/new";
    auto remote = open();
    ASSERT_TRUE(remote);
    remote->forget_folder_contents();
    ASSERT_TRUE(remote->mkdir(remote_dir));
    for (int i = 0; i < kFiles; ++i) {
        ftp_test::Source source{"file " + std::to_string(i)};
        Rewind rewind = [&source]() -> Status {
            source.at = 0;
            return {};
        };
        auto sent = remote->upload(source.reader(), remote_dir + "/f" + std::to_string(i) + ".txt",
                                   [](std::uint64_t) { return true; }, rewind);
        ASSERT_TRUE(sent) << "file " << i << ": " << sent.error();
    }
    int found = 0;
    for (const auto& entry : fs::directory_iterator(dir / "new")) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(name.starts_with("f") && name.ends_with(".txt")) << name;  // no temporary left
        EXPECT_EQ(ftp_test::whole_file(entry.path()), "file " + name.substr(1, name.size() - 5));
        ++found;
    }
    EXPECT_EQ(found, kFiles);
    EXPECT_TRUE(remote->alive());
    remote->close();
}

std::set<std::string> names_on_disk(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
}

// A symbolic link at the target stays a link, and the file it leads to gets the new
// bytes: a link beside its file, one into another folder by "..", an absolute one (as
// the client sees the server's paths), a link to a link. A link to a folder is refused
// before anything is sent. A link that leads nowhere keeps leading there and the file
// it names is made, except where the server's machine listing leaves such links out
// (ProFTPD's MLSD): there the name looks free and the new file takes it.
TEST_P(FtpServers, ALinkAtTheTargetStaysALinkAndItsFileGetsTheBytes) {
    fs::path dir = ftp_test::test_folder(server_, std::string("links-") + GetParam().name);
    const std::string remote_dir = ftp_test::remote_of(server_, dir);
    const bool dangling_listed = std::string(GetParam().name) != "proftpd";
    fs::create_directory(dir / "links");
    fs::create_directory(dir / "other");
    ftp_test::write_file(dir / "links/a.txt", "old a");
    ftp_test::write_file(dir / "other/b.txt", "old b");
    ftp_test::write_file(dir / "other/c.txt", "old c");
    struct Case {
        const char* link;
        std::string target;
        const char* file;   // what gets the bytes, under dir; empty: refused
        const char* error;  // the refusal's text after the link's path
    };
    const Case cases[] = {
        {"same", "a.txt", "links/a.txt", ""},
        {"rel", "../other/./b.txt", "other/b.txt", ""},
        {"abs", ftp_test::remote_of(server_, dir / "other/c.txt"), "other/c.txt", ""},
        {"chain", "same", "links/a.txt", ""},
        {"folder", "../other", "", ": is a folder; nothing was uploaded"},
        {"dangling", "nowhere", dangling_listed ? "links/nowhere" : "links/dangling", ""},
    };
    for (const Case& c : cases) fs::create_symlink(c.target, dir / "links" / c.link);
    const passwd* user = getpwnam(server_.user.c_str());
    ASSERT_TRUE(user);
    for (const fs::path& d : {dir / "links", dir / "other"}) {
        (void)chown(d.c_str(), user->pw_uid, user->pw_gid);
        for (const auto& entry : fs::directory_iterator(d)) (void)lchown(entry.path().c_str(), user->pw_uid, user->pw_gid);
    }
    auto remote = open();
    ASSERT_TRUE(remote);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        remote->forget_folder_contents();
        const std::string bytes = std::string("new bytes by ") + c.link;
        ftp_test::Source source{bytes};
        Rewind rewind = [&source]() -> Status {
            source.at = 0;
            return {};
        };
        const std::string target = remote_dir + "/links/" + c.link;
        auto sent = remote->upload(source.reader(), target, [](std::uint64_t) { return true; }, rewind);
        if (*c.file == '\0') {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error(), target + c.error);
            continue;
        }
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(ftp_test::whole_file(dir / c.file), bytes);
        if (std::string(c.file) != std::string("links/") + c.link) {
            ASSERT_TRUE(fs::is_symlink(dir / "links" / c.link));
            EXPECT_EQ(fs::read_symlink(dir / "links" / c.link), c.target);
        }
    }
    // The links are as they were (all but a dangling one the listing hid), and no
    // temporary or aside file is left anywhere.
    std::set<std::string> in_links{"a.txt", "same", "rel", "abs", "chain", "folder", "dangling"};
    if (dangling_listed) in_links.insert("nowhere");
    EXPECT_EQ(names_on_disk(dir / "links"), in_links);
    EXPECT_EQ(names_on_disk(dir / "other"), (std::set<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(fs::is_symlink(dir / "links/dangling"), dangling_listed);
    EXPECT_EQ(ftp_test::whole_file(dir / "links/a.txt"), "new bytes by chain");
    EXPECT_TRUE(remote->alive());
    remote->close();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServers,
                         ::testing::Values(Kind{"proftpd", "TARROW_FTP_", true},
                                           Kind{"pureftpd", "TARROW_PUREFTPD_", false},
                                           Kind{"vsftpd", "TARROW_VSFTPD_", false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
