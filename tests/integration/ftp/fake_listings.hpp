#pragma once
// Scripts for the scripted FTP server whose listings take their time.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "integration/ftp/fake_ftp_server.hpp"
#include "remote/unique_fd.hpp"

namespace ftp_test {

// Answers LIST with a listing that never ends of itself: a line every 200 ms for two
// minutes, until the client goes away. `dripping` goes up once the first line is out.
inline void drip_listing(FakeSession& s, std::atomic<bool>& dripping) {
    s.send("150 Here it comes\r\n");
    tarrow::UniqueFd data(s.accept_data());
    dripping = true;
    const std::string line = "-rw-r--r--   1 owner group        5 Jan 01  2020 drop.txt\r\n";
    for (int i = 0; i < 600; ++i) {
        if (::send(data.get(), line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    s.send("426 Aborted\r\n");
}

// A server of folders that each list one file named after them ("/b" lists "b.txt"),
// but /drip, whose listing never ends (drip_listing), and /slow, whose listing ends
// 100 ms after its line. `running` goes up once one of those two is under way.
inline FakeFtpServer::Script folder_server(std::atomic<bool>& running) {
    return [&running](FakeSession& s) {
        s.login();
        std::string cwd = "/";
        for (auto cmd = s.command(); cmd; cmd = s.command()) {
            if (cmd->starts_with("CWD ")) {
                cwd = cmd->substr(4);
                s.send("250 OK\r\n");
            } else if (cmd->starts_with("PWD")) {
                s.send("257 \"" + cwd + "\"\r\n");
            } else if (cmd->starts_with("PASV")) {
                s.answer_pasv();
            } else if (cmd->starts_with("LIST") && cwd == "/drip") {
                drip_listing(s, running);
            } else if (cmd->starts_with("LIST")) {
                s.send("150 Here it comes\r\n");
                tarrow::UniqueFd data(s.accept_data());
                send_all(data.get(), "-rw-r--r--   1 owner group        5 Jan 01  2020 " + cwd.substr(1) + ".txt\r\n");
                if (cwd == "/slow") {
                    running = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                data = tarrow::UniqueFd();
                s.send("226 Done\r\n");
            } else if (cmd->starts_with("QUIT")) {
                s.send("221 Bye\r\n");
                return;
            } else {
                s.send("250 OK\r\n");
            }
        }
    };
}

}  // namespace ftp_test
