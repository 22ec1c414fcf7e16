// Transfers against a scripted FTP server that keeps its files in memory and misbehaves
// on cue: it sends less than the size it gave, keeps less than it was sent, refuses
// renames, hangs up between two steps. Whatever it does, the user's file is under its
// own name with its old or its new bytes, or the error says where it is; never a
// "done" that hides a loss.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "integration/ftp/fake_ftp_server.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

using ftp_test::FakeFtpServer;
using ftp_test::FakeSession;

struct Faults {
    std::optional<std::size_t> retr_sends;  // RETR sends only this many bytes
    const char* retr_final = "226 Sent\r\n";
    std::optional<std::size_t> stor_keeps;  // STOR keeps only this many bytes, and says 226
    bool size_ascii = false;                // SIZE is refused as in ASCII mode
    bool size_unknown = false;              // SIZE is a command the server does not know
    bool listing_garbled = false;           // the listing's lines lack the blank before each name
    bool no_rename_over = false;            // RNTO onto an existing name is refused
    bool no_rename = false;                 // every RNTO is refused
    std::set<int> refuse_rntos;             // these RNTOs (numbered from 1) are refused
    // Hangs up when the n-th (from 1) command beginning with `hang_up_on` arrives, before
    // acting on it, or after acting on it without answering.
    std::string hang_up_on;
    int hang_up_at = 1;
    bool hang_up_after = false;
};

// The files of one server, kept across its connections.
class MemoryFtp {
public:
    explicit MemoryFtp(Faults faults) : faults_(std::move(faults)), server_([this](FakeSession& s) { serve(s); }) {}

    std::uint16_t port() const { return server_.port(); }
    void put(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        files_[path] = body;
    }
    std::map<std::string, std::string> files() {
        std::lock_guard lock(mutex_);
        return files_;
    }
    int sizes_asked() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    void serve(FakeSession& s) {
        s.login();
        std::string from;
        std::string cwd = "/";
        for (auto line = s.command(); line; line = s.command()) {
            const std::string verb = line->substr(0, line->find(' '));
            const std::string arg = line->size() > verb.size() ? line->substr(verb.size() + 1) : "";
            std::unique_lock lock(mutex_);
            const bool hang_up = !faults_.hang_up_on.empty() && line->starts_with(faults_.hang_up_on) &&
                                 ++seen_ == faults_.hang_up_at;
            if (hang_up && !faults_.hang_up_after) return;
            if (verb == "SIZE") {
                auto file = files_.find(arg);
                ++sizes_;
                if (faults_.size_unknown) s.send("502 Command not implemented\r\n");
                else if (faults_.size_ascii) s.send("550 SIZE not allowed in ASCII mode\r\n");
                else if (file == files_.end()) s.send("550 No such file\r\n");
                else s.send("213 " + std::to_string(file->second.size()) + "\r\n");
            } else if (verb == "CWD") {
                const std::string to = arg.ends_with('/') ? arg : arg + "/";
                if (to == "/" || to == "/d/") cwd = to;
                s.send(to == cwd ? "250 OK\r\n" : "550 Not a folder\r\n");
            } else if (verb == "PWD") {
                s.send("257 \"" + (cwd == "/" ? cwd : cwd.substr(0, cwd.size() - 1)) + "\"\r\n");
            } else if (verb == "FEAT") {
                s.send("211-Features:\r\n MLST type*;size*;\r\n SIZE\r\n211 End\r\n");
            } else if (verb == "MLSD") {
                // The files directly in the current folder ("/d" holds no folders here).
                std::string lines;
                for (const auto& [path, body] : files_)
                    if (path.starts_with(cwd) && path.find('/', cwd.size()) == std::string::npos)
                        lines += "type=file;size=" + std::to_string(body.size()) + ";" +
                                 (faults_.listing_garbled ? "" : " ") + path.substr(cwd.size()) + "\r\n";
                lock.unlock();
                s.send("150 Listing\r\n");
                int data = s.accept_data();
                ftp_test::send_all(data, lines);
                ::close(data);
                s.send("226 Listed\r\n");
            } else if (verb == "PASV") {
                s.answer_pasv();
            } else if (verb == "RETR") {
                auto file = files_.find(arg);
                if (file == files_.end()) {
                    s.send("550 No such file\r\n");
                    continue;
                }
                std::string body = file->second.substr(0, faults_.retr_sends.value_or(file->second.size()));
                lock.unlock();
                s.send("150 Sending\r\n");
                int data = s.accept_data();
                ftp_test::send_all(data, body);
                ::close(data);
                s.send(faults_.retr_final);
            } else if (verb == "STOR") {
                lock.unlock();
                s.send("150 Receiving\r\n");
                int data = s.accept_data();
                std::string body = FakeSession::read_all(data);
                ::close(data);
                lock.lock();
                files_[arg] = body.substr(0, faults_.stor_keeps.value_or(body.size()));
                s.send("226 Stored\r\n");
            } else if (verb == "DELE") {
                s.send(files_.erase(arg) ? "250 Deleted\r\n" : "550 No such file\r\n");
            } else if (verb == "RNFR") {
                from = arg;
                s.send(files_.contains(arg) ? "350 Go on\r\n" : "550 No such file\r\n");
            } else if (verb == "RNTO") {
                ++rntos_;
                if (faults_.no_rename || (faults_.no_rename_over && files_.contains(arg)) ||
                    faults_.refuse_rntos.contains(rntos_) || !files_.contains(from)) {
                    s.send("553 Rename refused\r\n");
                } else {
                    files_[arg] = files_[from];
                    files_.erase(from);
                    s.send("250 Renamed\r\n");
                }
            } else if (verb == "NOOP") {
                s.send("200 OK\r\n");
            } else if (verb == "QUIT") {
                s.send("221 Bye\r\n");
                return;
            } else {
                s.send("502 Not here\r\n");
            }
            if (hang_up) return;
        }
    }

    Faults faults_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    int seen_ = 0;
    int rntos_ = 0;
    int sizes_ = 0;
    FakeFtpServer server_;  // last: its thread stops before the files go
};

std::vector<Seen> run_job(MemoryFtp& server, const TransferJob& job) {
    RecordingShell shell;
    auto [sender, receiver] = TransferChannel::make();
    EXPECT_TRUE(sender.send(job));
    { auto gone = std::move(sender); }
    transfer_worker(shell, fake_ftp_params(server.port()), ConnectPaths{}, std::move(receiver), open_remote);
    return shell.events_for(job.id);
}

// The hidden files (temporary or aside names) left among `files`.
std::vector<std::string> hidden(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& [path, body] : files)
        if (path.substr(path.rfind('/') + 1).starts_with('.')) out.push_back(path);
    return out;
}

TEST(TransferFaultyFtp, ADownloadCutShortFailsAndLeavesTheLocalFile) {
    const std::string remote = pattern_bytes(300'000, 1);
    const std::string local = pattern_bytes(1'000, 2);
    struct Case {
        const char* name;
        const char* final_reply;
    };
    const Case cases[] = {{"the server says all went well", "226 Transfer complete\r\n"},
                          {"the server says the transfer failed", "426 Connection lost\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Faults faults;
        faults.retr_sends = 100'000;
        faults.retr_final = c.final_reply;
        MemoryFtp server(faults);
        server.put("/d/f.bin", remote);
        TempDir tmp;
        write_file(tmp / "f.bin", local);
        auto events = run_job(server, make_job(1, TransferDirection::download, tmp / "f.bin", "/d/f.bin"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().state, "error") << events.back().json;
        EXPECT_EQ(events.back().message, "/d/f.bin: the server sent 100000 of 300000 bytes");
        // While it ran, the total was what the server announced, never what arrived.
        for (const Seen& seen : events) EXPECT_EQ(seen.total.value_or(remote.size()), remote.size()) << seen.json;
        EXPECT_EQ(read_file(tmp / "f.bin"), local);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"f.bin"}) << "no temporary file is left";
    }
}

// One file uploaded over an original, or as a new file, with each fault at each step.
TEST(TransferFaultyFtp, AnUploadEndsWithTheFileWholeOrTheTextSaysWhereItIs) {
    const std::string fresh = pattern_bytes(200'000, 3);
    const std::string old = pattern_bytes(150'000, 4);
    struct Case {
        const char* name;
        bool original;  // a file is at the target before the upload
        Faults faults;
        const char* state;
        std::string message;  // how the error's text begins; {aside} stands for the aside path
        std::string at_target;  // what the target holds afterwards; empty: nothing
        bool aside_holds_original = false;  // the original sits under an aside name
    };
    auto with = [](auto change) {
        Faults f;
        change(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"a new file arrives", false, {}, "done", "", fresh},
        {"an original is replaced", true, {}, "done", "", fresh},
        {"the server keeps less of a new file and says 226", false, with([](Faults& f) { f.stor_keeps = 70'000; }),
         "error", "the server kept 70000 of the 200000 bytes sent", ""},
        {"the server keeps less of a replacement and says 226", true, with([](Faults& f) { f.stor_keeps = 70'000; }),
         "error", "the server kept 70000 of the 200000 bytes sent", old},
        {"no rename over a file: the original steps aside and goes", true,
         with([](Faults& f) { f.no_rename_over = true; }), "done", "", fresh},
        {"no rename over a file, and the new file's rename refused: the original comes back", true,
         with([](Faults& f) {
             f.no_rename_over = true;
             f.refuse_rntos = {3};
         }),
         "error", "/d/f.bin: the original was kept; the new file could not take its place: ", old},
        {"the original cannot come back either: the text says where it is", true,
         with([](Faults& f) {
             f.no_rename_over = true;
             f.refuse_rntos = {3, 4};
         }),
         "error", "/d/f.bin: the original is now {aside}: renaming the new file into its place failed (", "", true},
        {"hung up on before the new file's rename: the original comes back over a new connection", true,
         with([](Faults& f) {
             f.no_rename_over = true;
             f.hang_up_on = "RNFR /d/.f.bin.";
             f.hang_up_at = 2;
         }),
         "error", "/d/f.bin: the original was kept; the new file could not take its place: ", old},
        {"hung up on after the move aside, its answer lost: the original comes back", true,
         with([](Faults& f) {
             f.no_rename_over = true;
             f.hang_up_on = "RNTO /d/.f.bin.";
             f.hang_up_at = 1;
             f.hang_up_after = true;
         }),
         "error", "/d/f.bin: the original was kept; the new file could not take its place: ", old},
        {"hung up on after the new file's rename, its answer lost: done", true,
         with([](Faults& f) {
             f.no_rename_over = true;
             f.hang_up_on = "RNTO /d/f.bin";
             f.hang_up_at = 2;
             f.hang_up_after = true;
         }),
         "done", "", fresh},
        {"SIZE refused as in ASCII mode, renames refused: the file there is not written over", true,
         with([](Faults& f) {
             f.size_ascii = true;
             f.no_rename = true;
         }),
         "error", "/d/f.bin: not uploaded, and the file there was left as it is; the server refused to replace it: ",
         old},
        {"the target's listing line unreadable, renames refused: the file there is not written over", true,
         with([](Faults& f) {
             f.listing_garbled = true;
             f.no_rename = true;
         }),
         "error", "/d/f.bin: not uploaded, so that a file of that name the server may hold is kept; ", old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFtp server(c.faults);
        if (c.original) server.put("/d/f.bin", old);
        TempDir tmp;
        write_file(tmp / "f.bin", fresh);
        auto events = run_job(server, make_job(1, TransferDirection::upload, tmp / "f.bin", "/d/f.bin"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().state, c.state) << events.back().json;
        auto files = server.files();
        std::vector<std::string> left = hidden(files);
        std::string message = c.message;
        if (c.aside_holds_original) {
            // Beside the target, named for what it holds, and named whole in the text.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(left[0].starts_with("/d/.f.bin.") && left[0].ends_with(".original")) << left[0];
            EXPECT_EQ(files[left[0]], old);
            message.replace(message.find("{aside}"), 7, left[0]);
            left.clear();
        }
        EXPECT_TRUE(events.back().message.value_or("").starts_with(message)) << events.back().json;
        if (c.at_target.empty())
            EXPECT_FALSE(files.contains("/d/f.bin"));
        else
            EXPECT_EQ(files["/d/f.bin"], c.at_target);
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Without SIZE no check can be made, and a failed command is not repeated for it: some
// servers slow down every failed command.
TEST(TransferFaultyFtp, WithoutSizeTransfersGoOnAndSizeIsAskedOnce) {
    Faults faults;
    faults.size_unknown = true;
    MemoryFtp server(faults);
    server.put("/d/a.bin", "remote a");
    server.put("/d/b.bin", "remote b");
    TempDir tmp;
    write_file(tmp / "up.bin", "local");
    RecordingShell shell;
    auto [sender, receiver] = TransferChannel::make();
    EXPECT_TRUE(sender.send(make_job(1, TransferDirection::download, tmp / "a.bin", "/d/a.bin")));
    EXPECT_TRUE(sender.send(make_job(2, TransferDirection::download, tmp / "b.bin", "/d/b.bin")));
    EXPECT_TRUE(sender.send(make_job(3, TransferDirection::upload, tmp / "up.bin", "/d/up.bin")));
    { auto gone = std::move(sender); }
    transfer_worker(shell, fake_ftp_params(server.port()), ConnectPaths{}, std::move(receiver), open_remote);
    for (std::uint64_t id : {1, 2, 3}) EXPECT_EQ(shell.events_for(id).back().state, "done") << shell.events_for(id).back().json;
    EXPECT_EQ(read_file(tmp / "b.bin"), "remote b");
    EXPECT_EQ(server.files()["/d/up.bin"], "local");
    // Once by the first download's size; the upload learns what is at its target from
    // the folder's listing, and its check after STOR does not ask a server that said no.
    EXPECT_EQ(server.sizes_asked(), 1);
}

// A name that was not UTF-8 is marked with NULs and addresses no file: this client
// refuses it, and says so, rather than blaming the server.
TEST(TransferFaultyFtp, AnUploadToAMarkedNameIsRefusedByTheClient) {
    MemoryFtp server(Faults{});
    TempDir tmp;
    write_file(tmp / "f.bin", "bytes");
    const std::string marked = std::string("/d/caf") + '\0' + "e9.txt";
    auto events = run_job(server, make_job(1, TransferDirection::upload, tmp / "f.bin", marked));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().state, "error");
    EXPECT_EQ(events.back().message, marked + ": FTP command must not contain a NUL byte; nothing was uploaded");
    EXPECT_TRUE(server.files().empty());
}

}  // namespace
}  // namespace tarrow::transfer_test
