// Which listing command a server gets (MLSD, LIST -a, plain LIST) and how an upload
// learns what is at its target, against a scripted server: refusing "-a", taking it for
// a name, and files that come after the job's first look are what real servers in their
// usual settings do not show on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "fake_ftp_server.hpp"
#include "ftp/ftp_remote.hpp"
#include "ftp_test_support.hpp"

using namespace tarrow;
using ftp_test::FakeFtpServer;
using ftp_test::FakeSession;

namespace {

const char* kFeatWithMlst = "211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n";
const char* kFeatWithout = "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n";

struct Behaviour {
    std::string feat = kFeatWithout;
    enum class Option { taken, refused, named } list_a = Option::taken;
    bool refuse_renames = false;
    // Paths CWD refuses to enter (links to files); every other one is a folder.
    std::set<std::string> not_folders;
    // The listing's lines for a command, given how many listings were served before.
    std::function<std::string(const std::string& command, int served)> lines;
};

// One folder "/d" served as `b` says; STOR takes every byte.
void serve(FakeSession& s, const Behaviour& b, std::atomic<int>& served) {
    s.login();
    for (auto c = s.command(); c; c = s.command()) {
        if (*c == "FEAT") {
            s.send(b.feat);
        } else if (c->starts_with("CWD")) {
            s.send(b.not_folders.contains(c->substr(4)) ? "550 Not a directory\r\n" : "250 OK\r\n");
        } else if (*c == "PWD") {
            s.send("257 \"/d\"\r\n");
        } else if (*c == "PASV") {
            s.answer_pasv();
        } else if (*c == "LIST -a" && b.list_a == Behaviour::Option::refused) {
            int fd = s.accept_data();
            if (fd >= 0) ::close(fd);
            s.send("501 Unknown option\r\n");
        } else if (c->starts_with("LIST") || *c == "MLSD") {
            s.send("150 Here it comes\r\n");
            int fd = s.accept_data();
            std::string data = *c == "LIST -a" && b.list_a == Behaviour::Option::named
                                   ? "-rw-r--r-- 1 u g 0 Jan 1 2020 -a\r\n"
                                   : b.lines(*c, served++);
            ftp_test::send_all(fd, data);
            ::close(fd);
            s.send("226 Done\r\n");
        } else if (c->starts_with("STOR")) {
            s.send("150 Send\r\n");
            int fd = s.accept_data();
            (void)FakeSession::read_all(fd);
            ::close(fd);
            s.send("226 Stored\r\n");
        } else if (c->starts_with("RNFR")) {
            s.send(b.refuse_renames ? "550 Renaming is not allowed here\r\n" : "350 Go on\r\n");
        } else if (c->starts_with("RNTO") || c->starts_with("DELE")) {
            s.send("250 OK\r\n");
        } else if (c->starts_with("MKD")) {
            s.send("257 Created\r\n");
        } else if (*c == "NOOP") {
            s.send("200 OK\r\n");
        } else if (*c == "QUIT") {
            s.send("221 Bye\r\n");
            return;
        } else {
            s.send("502 Not here\r\n");
        }
    }
}

ConnParams fake_params(const FakeFtpServer& server) {
    ConnParams p;
    p.protocol = Protocol::ftp;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    return p;
}

std::vector<std::string> listing_commands(FakeFtpServer& server) {
    std::vector<std::string> out;
    for (const auto& c : server.commands())
        if (c.starts_with("LIST") || c == "MLSD") out.push_back(c);
    return out;
}

std::vector<std::string> names(const Listing& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing.entries) out.push_back(e.name);
    return out;
}

// MLSD where FEAT offers MLST; otherwise LIST -a, and plain LIST from the first time the
// server refuses the option or lists it as a name.
TEST(ListingCommands, ByWhatTheServerOffers) {
    using Option = Behaviour::Option;
    struct Case {
        const char* name;
        std::string feat;
        Option list_a;
        std::vector<std::string> sent;  // for two listings
    };
    const Case cases[] = {
        {"MLST offered", kFeatWithMlst, Option::taken, {"MLSD", "MLSD"}},
        {"no MLST, LIST -a taken", kFeatWithout, Option::taken, {"LIST -a", "LIST -a"}},
        {"no FEAT at all", "500 What?\r\n", Option::taken, {"LIST -a", "LIST -a"}},
        {"-a refused", kFeatWithout, Option::refused, {"LIST -a", "LIST", "LIST"}},
        {"-a taken for a name", kFeatWithout, Option::named, {"LIST -a", "LIST", "LIST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour b;
        b.feat = c.feat;
        b.list_a = c.list_a;
        b.lines = [](const std::string& command, int) -> std::string {
            if (command == "MLSD")
                return "type=cdir; /d\r\ntype=file;size=1;  a.txt\r\ntype=file;size=2; .hidden\r\n"
                       "type=file;size=3; a.txt\r\n";
            return "total 3\r\n-rw-r--r-- 1 u g 1 Jan 1 2020  a.txt\r\n-rw-r--r-- 1 u g 2 Jan 1 2020 .hidden\r\n"
                   "-rw-r--r-- 1 u g 3 Jan 1 2020 a.txt\r\n";
        };
        std::atomic<int> served{0};
        FakeFtpServer server([&](FakeSession& s) { serve(s, b, served); });
        auto remote = ftp::connect_ftp_with(fake_params(server), ftp::FtpTimeouts{});
        ASSERT_TRUE(remote) << remote.error();
        for (int i = 0; i < 2; ++i) {
            auto listing = (*remote)->list("/d");
            ASSERT_TRUE(listing) << listing.error();
            EXPECT_EQ(names(*listing), (std::vector<std::string>{" a.txt", ".hidden", "a.txt"}));
            EXPECT_EQ(listing->entries[0].path, "/d/ a.txt");
        }
        (*remote)->close();
        EXPECT_EQ(listing_commands(server), c.sent);
    }
}

// Lines whose name cannot be known exactly are no entries, and the listing counts them;
// the folder's own lines and a "total N" line are not counted.
TEST(ListingCommands, LinesWhoseNameIsNotKnownAreCounted) {
    struct Case {
        const char* name;
        std::string feat;
        std::string lines;
        std::vector<std::string> names;
        std::size_t left_out;
    };
    const Case cases[] = {
        {"LIST, all read", kFeatWithout, "total 1\r\n-rw-r--r-- 1 u g 1 Jan 1 2020 a\r\n", {"a"}, 0},
        {"LIST, two left out", kFeatWithout,
         "total 3\r\n-rw-r--r-- 1 u g 1 Jan 1 2020 a\r\nlrwxrwxrwx 1 u g 3 Jan 1 2020 l -> x -> y\r\n"
         "no listing line at all\r\n-rw-r--r-- 1 u g 1 Jan 1 2020 b\r\n",
         {"a", "b"}, 2},
        {"MLSD, one left out", kFeatWithMlst,
         "type=cdir; /d\r\ntype=file;size=1; a\r\ntype=file;size=1; x/y\r\ntype=file;size=1; b\r\n", {"a", "b"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour b;
        b.feat = c.feat;
        b.lines = [&c](const std::string&, int) { return c.lines; };
        std::atomic<int> served{0};
        FakeFtpServer server([&](FakeSession& s) { serve(s, b, served); });
        auto remote = ftp::connect_ftp_with(fake_params(server), ftp::FtpTimeouts{});
        ASSERT_TRUE(remote) << remote.error();
        auto listing = (*remote)->list("/d");
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ(names(*listing), c.names);
        EXPECT_EQ(listing->left_out, c.left_out);
        (*remote)->close();
    }
}

// The uploads of one job learn what their folder holds from one listing, and ask the
// server nothing per file that fails for a new name.
TEST(ListingCommands, OneListingTellsAJobWhatItsFolderHolds) {
    Behaviour b;
    b.lines = [](const std::string&, int) { return std::string("-rw-r--r-- 1 u g 1 Jan 1 2020 .hidden\r\n"); };
    std::atomic<int> served{0};
    FakeFtpServer server([&](FakeSession& s) { serve(s, b, served); });
    auto remote = ftp::connect_ftp_with(fake_params(server), ftp::FtpTimeouts{});
    ASSERT_TRUE(remote) << remote.error();
    (*remote)->forget_folder_contents();
    for (const char* name : {"one.txt", "two.txt", ".hidden", "three.txt"}) {
        ftp_test::Source source{"bytes"};
        ASSERT_TRUE((*remote)->upload(source.reader(), std::string("/d/") + name, [](std::uint64_t) { return true; }));
    }
    EXPECT_EQ(listing_commands(server), (std::vector<std::string>{"LIST -a"}));
    const std::vector<std::string> sent = server.commands();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // SIZE only checks what a STOR just wrote, never whether a target is there.
        if (sent[i].starts_with("SIZE")) {
            EXPECT_TRUE(i > 0 && sent[i - 1] == "STOR " + sent[i].substr(5)) << sent[i];
        }
        EXPECT_FALSE(sent[i].starts_with("STOR /d/one.txt")) << sent[i];  // never under its own name
    }
    // A new job looks again.
    (*remote)->forget_folder_contents();
    ftp_test::Source source{"bytes"};
    ASSERT_TRUE((*remote)->upload(source.reader(), "/d/four.txt", [](std::uint64_t) { return true; }));
    EXPECT_EQ(listing_commands(server).size(), 2u);
    (*remote)->close();
}

// A job's folders are made only where the parent's listing shows no folder of that
// name, and a folder it made needs no listing for the files put into it. Outside a job
// (the user's New folder) MKD is always sent, its error the answer.
TEST(ListingCommands, AJobMakesOnlyTheFoldersItsListingsShowAbsent) {
    struct Case {
        const char* name;
        bool in_job;
        std::string lines;  // "/d" as listed
        bool mkd_sent;
        std::vector<std::string> listings;
    };
    const std::string dir = "drwxr-xr-x 2 u g 0 Jan 1 2020 sub\r\n";
    const Case cases[] = {
        {"a folder of that name", true, dir, false, {"LIST -a", "LIST -a"}},
        {"no such name", true, "", true, {"LIST -a"}},
        {"a file of that name", true, "-rw-r--r-- 1 u g 1 Jan 1 2020 sub\r\n", true, {"LIST -a"}},
        {"a line left out, none of that name", true, "this is no entry\r\n", true, {"LIST -a"}},
        {"not a job's connection", false, dir, true, {"LIST -a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour b;
        b.lines = [&c](const std::string&, int) { return c.lines; };
        std::atomic<int> served{0};
        FakeFtpServer server([&](FakeSession& s) { serve(s, b, served); });
        auto remote = ftp::connect_ftp_with(fake_params(server), ftp::FtpTimeouts{});
        ASSERT_TRUE(remote) << remote.error();
        if (c.in_job) (*remote)->forget_folder_contents();
        ASSERT_TRUE((*remote)->mkdir("/d/sub"));
        // The file's folder: the one just made, or the one that was there (listed once).
        for (const char* name : {"a.txt", "b.txt"}) {
            ftp_test::Source source{"bytes"};
            ASSERT_TRUE(
                (*remote)->upload(source.reader(), std::string("/d/sub/") + name, [](std::uint64_t) { return true; }));
        }
        (*remote)->close();
        EXPECT_EQ(server.received("MKD /d/sub"), c.mkd_sent);
        EXPECT_EQ(listing_commands(server), c.listings);
    }
}

// In a folder that refuses renaming, a new file is written under its own name, but only
// after a fresh look: a file that came after the job's first listing is never written over.
TEST(ListingCommands, AFileThatCameLaterIsNeverWrittenOver) {
    Behaviour b;
    b.refuse_renames = true;
    // From the third listing on, someone else's late.txt is there.
    b.lines = [](const std::string&, int served) {
        return served >= 2 ? std::string("-rw-r--r-- 1 u g 1 Jan 1 2020 late.txt\r\n") : std::string();
    };
    std::atomic<int> served{0};
    FakeFtpServer server([&](FakeSession& s) { serve(s, b, served); });
    auto remote = ftp::connect_ftp_with(fake_params(server), ftp::FtpTimeouts{});
    ASSERT_TRUE(remote) << remote.error();
    (*remote)->forget_folder_contents();
    ftp_test::Source first{"first"};
    Rewind rewind = [&first]() -> Status {
        first.at = 0;
        return {};
    };
    auto go_on = [](std::uint64_t) { return true; };
    ASSERT_TRUE((*remote)->upload(first.reader(), "/d/first.txt", go_on, rewind));
    EXPECT_TRUE(server.received("STOR /d/first.txt"));

    ftp_test::Source late{"mine"};
    auto refused = (*remote)->upload(late.reader(), "/d/late.txt", go_on, rewind);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("/d/late.txt: the original was kept")) << refused.error();
    EXPECT_FALSE(server.received("STOR /d/late.txt"));
    (*remote)->close();
}

// An upload onto a link replaces the file at the link's end, found through the
// listings: MLSD's "slink:" target where the server gives it, else the folder's LIST,
// asked once per job. Where no listing tells where the link leads, or the links go round
// in a loop, the new file takes the link's place. Never is anything stored under the
// link's name, and every upload of the job (two here) reuses what the listings told.
TEST(ListingCommands, AnUploadOntoALinkReplacesTheFileItLeadsTo) {
    const std::string file = "type=file;size=3; real.txt\r\n";
    const std::string list_file = "-rw-r--r-- 1 u g 3 Jan 1 2020 real.txt\r\n";
    struct Case {
        const char* name;
        std::string feat;
        std::string mlsd;  // MLSD's lines, where FEAT offers it
        std::string list;  // LIST's lines
        const char* replaced;
        std::vector<std::string> listings;
    };
    const Case cases[] = {
        {"MLSD tells the target", kFeatWithMlst, file + "type=OS.unix=slink:real.txt;size=8; l\r\n", "",
         "/d/real.txt", {"MLSD"}},
        {"MLSD does not, LIST does", kFeatWithMlst, file + "type=OS.unix=symlink;size=8; l\r\n",
         list_file + "lrwxrwxrwx 1 u g 8 Jan 1 2020 l -> real.txt\r\n", "/d/real.txt", {"MLSD", "LIST -a"}},
        {"a link to a link, by absolute and relative targets", kFeatWithout, "",
         list_file + "lrwxrwxrwx 1 u g 4 Jan 1 2020 l -> /d/m\r\nlrwxrwxrwx 1 u g 4 Jan 1 2020 m -> ./real.txt\r\n",
         "/d/real.txt", {"LIST -a"}},
        {"no listing tells the target", kFeatWithMlst, file + "type=OS.unix=slink:;size=8; l\r\n",
         list_file + "lrwxrwxrwx 1 u g 8 Jan 1 2020 l\r\n", "/d/l", {"MLSD", "LIST -a"}},
        {"a loop", kFeatWithout, "",
         "lrwxrwxrwx 1 u g 1 Jan 1 2020 l -> m\r\nlrwxrwxrwx 1 u g 1 Jan 1 2020 m -> ../d/l\r\n", "/d/l",
         {"LIST -a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour b;
        b.feat = c.feat;
        b.not_folders = {"/d/l"};
        b.lines = [&c](const std::string& command, int) { return command == "MLSD" ? c.mlsd : c.list; };
        std::atomic<int> served{0};
        FakeFtpServer server([&](FakeSession& s) { serve(s, b, served); });
        auto remote = ftp::connect_ftp_with(fake_params(server), ftp::FtpTimeouts{});
        ASSERT_TRUE(remote) << remote.error();
        (*remote)->forget_folder_contents();
        for (int i = 0; i < 2; ++i) {
            ftp_test::Source source{"new"};
            ASSERT_TRUE((*remote)->upload(source.reader(), "/d/l", [](std::uint64_t) { return true; }));
        }
        (*remote)->close();
        EXPECT_EQ(listing_commands(server), c.listings);
        std::vector<std::string> renamed;
        for (const std::string& sent : server.commands()) {
            EXPECT_NE(sent, "STOR /d/l");
            if (sent.starts_with("RNTO")) renamed.push_back(sent.substr(5));
        }
        EXPECT_EQ(renamed, (std::vector<std::string>{c.replaced, c.replaced}));
    }
}

}  // namespace
