// A folder download from a scripted FTP server whose LIST reply names entries that
// would lead out of the target folder. The server runs in the test on 127.0.0.1; no
// real server sends such lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/transfers/transfer_file.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "integration/ftp/fake_ftp_server.hpp"
#include "integration/lib/faulty_link_proxy.hpp"
#include "open_remote/open_remote.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

void send_all(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Answers one client at a time: login, TYPE, CWD/PWD, PASV, LIST with the given lines,
// and RETR with the given parts, a pause between them, or without parts with the file's
// own path as its contents. SIZE is refused.
class ScriptedFtpServer {
public:
    explicit ScriptedFtpServer(std::vector<std::string> list_lines, std::vector<std::string> file_parts = {})
        : lines_(std::move(list_lines)), parts_(std::move(file_parts)) {
        port_ = listen_on_loopback(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedFtpServer() {
        stop_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) return;
            session(client.get());
        }
    }
    void session(int fd) {
        send_all(fd, "220 scripted\r\n");
        std::string cwd = "/", pending;
        UniqueFd data_listener;
        char buf[1024];
        for (;;) {
            std::size_t eol;
            while ((eol = pending.find("\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                pending.append(buf, static_cast<std::size_t>(n));
            }
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            std::string verb = line.substr(0, line.find(' '));
            std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
            if (verb == "USER") send_all(fd, "331 password please\r\n");
            else if (verb == "PASS") send_all(fd, "230 in\r\n");
            else if (verb == "TYPE") send_all(fd, "200 binary\r\n");
            else if (verb == "CWD") cwd = arg, send_all(fd, "250 ok\r\n");
            else if (verb == "PWD") send_all(fd, fmt::format("257 \"{}\"\r\n", cwd));
            else if (verb == "QUIT") return send_all(fd, "221 bye\r\n");
            else if (verb == "PASV") {
                const std::uint16_t port = listen_on_loopback(data_listener);
                send_all(fd, fmt::format("227 Entering Passive Mode (127,0,0,1,{},{})\r\n", port >> 8, port & 0xff));
            } else if (verb == "LIST" && data_listener) {
                send_all(fd, "150 here it comes\r\n");
                UniqueFd data(::accept4(data_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                for (const std::string& entry : lines_) send_all(data.get(), entry + "\r\n");
                data = UniqueFd();
                data_listener = UniqueFd();
                send_all(fd, "226 done\r\n");
            } else if (verb == "RETR" && data_listener) {
                send_all(fd, "150 sending\r\n");
                UniqueFd data(::accept4(data_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                // Without parts every file holds its own path, so a test sees which one
                // landed where.
                if (parts_.empty()) send_all(data.get(), arg);
                for (std::size_t i = 0; i < parts_.size(); ++i) {
                    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    send_all(data.get(), parts_[i]);
                }
                data = UniqueFd();
                data_listener = UniqueFd();
                send_all(fd, "226 done\r\n");
            } else if (verb == "SIZE") {
                send_all(fd, "550 no size here\r\n");
            } else {
                send_all(fd, "502 not here\r\n");
            }
        }
    }

    std::vector<std::string> lines_;
    std::vector<std::string> parts_;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A folder download whose listing holds lines that name no entry the client can take
// (names that would lead out of the target, lines in no known form) writes nothing of
// them anywhere, and is not called done without them: the job fails and says so.
TEST(TransferHostileFtp, AFolderWhoseListingLeftLinesOutIsNotCalledDone) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* message;
    };
    const Case cases[] = {
        {"names that lead out of the target",
         {
             "-rw-r--r--   1 owner group        5 Jan 01  2020 ok.txt",
             "-rw-r--r--   1 owner group        7 Jan 01  2020 ..\\escape.txt",
             "-rw-r--r--   1 owner group        7 Jan 01  2020 ../escape.txt",
             "drwxr-xr-x   2 owner group        0 Jan 01  2020 ..",
             "-rw-r--r--   1 owner group        7 Jan 01  2020 /etc/passwd",
         },
         "/site: 2 lines of the server's listing could not be read exactly; the folder cannot be transferred whole"},
        {"a line in no known form",
         {
             "-rw-r--r--   1 owner group        5 Jan 01  2020 ok.txt",
             "this line is in no form a listing has",
         },
         "/site: 1 line of the server's listing could not be read exactly; the folder cannot be transferred whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.lines);
        ConnParams params = fake_ftp_params(server.port());
        ConnectPaths paths;
        if (auto probe = open_remote(params, paths); !probe && probe.error().find("not available") != std::string::npos)
            GTEST_SKIP() << probe.error();

        TempDir tmp;
        RecordingShell shell;
        TransferJob job = make_job(1, TransferDirection::download, tmp / "target", "/site", true);
        auto [sender, receiver] = TransferChannel::make();
        ASSERT_TRUE(sender.send(job));
        { auto gone = std::move(sender); }
        transfer_worker(shell, params, paths, std::move(receiver), open_remote);

        auto events = shell.events_for(1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().state, "error") << events.back().json;
        EXPECT_EQ(events.back().message.value_or(""), c.message);
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
            found[std::filesystem::relative(entry.path(), tmp.path()).string()] =
                entry.is_directory() ? "<dir>" : *read_file(entry.path().string());
        EXPECT_EQ(found, (std::map<std::string, std::string>{{"target", "<dir>"}}));
    }
}

// A server that will not tell the size: every active event says the total is unknown,
// while the bytes moved still count up.
TEST(TransferHostileFtp, ADownloadOfUnknownSizeReportsNoTotalWhileActive) {
    ScriptedFtpServer server({}, {std::string(1000, 'a'), std::string(2000, 'b')});
    ConnParams params = fake_ftp_params(server.port());
    ConnectPaths paths;

    TempDir tmp;
    RecordingShell shell;
    TransferJob job = make_job(1, TransferDirection::download, tmp / "file", "/file");
    auto [sender, receiver] = TransferChannel::make();
    ASSERT_TRUE(sender.send(job));
    { auto gone = std::move(sender); }
    transfer_worker(shell, params, paths, std::move(receiver), open_remote);

    auto events = shell.events_for(1);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().state, "done") << events.back().json;
    EXPECT_EQ(events.back().transferred, 3000u);
    bool moved = false;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].state, "active") << events[i].json;
        EXPECT_FALSE(events[i].total) << events[i].json;
        if (events[i].transferred > 0) moved = true;
    }
    EXPECT_TRUE(moved);  // progress came while the total was still unknown
}

}  // namespace
}  // namespace tarrow::transfer_test
