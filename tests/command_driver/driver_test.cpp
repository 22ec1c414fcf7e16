// The command driver end to end: a real process fed JSON lines on standard input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.hpp"
#include "integration/ftp/fake_ftp_server.hpp"
#include "lib/app.hpp"
#include "lib/shell_port.hpp"
#include "unit/lib/test_support.hpp"

extern char** environ;

namespace tarrow {
namespace {

using testing::TempDir;
using driver::DriverProcess;
using driver::Line;

struct DriverRun {
    int status = -1;
    std::vector<Json> lines;
    std::string raw;
};

// Runs the driver with the given environment overrides and input; collects its output.
DriverRun run_driver(const std::map<std::string, std::string>& env_set, const std::vector<std::string>& unset,
                     const std::string& input) {
    DriverProcess driver(env_set, unset);
    driver.write_input(input);
    DriverRun run;
    run.status = driver.finish();
    run.raw = driver.raw();
    for (const Line& line : driver.lines()) run.lines.push_back(line.json);
    return run;
}

// The reply line for a request id.
const Json* reply_for(const DriverRun& run, const Json& id) {
    for (const auto& line : run.lines)
        if (line.contains("id") && line["id"] == id) return &line;
    return nullptr;
}

TEST(CommandDriver, AnswersEveryRequestWithItsIdAndSurvivesBadLines) {
    TempDir home;
    std::filesystem::create_directories(home.path() / "folder");
    std::string folder = (home.path() / "folder").string();
    std::string input;
    input += R"({"id":1,"cmd":"local_list","args":{"path":")" + folder + "\"}}\n";
    input += R"({"id":"two","cmd":"local_join","args":{"dir":"/a","name":"b"}})" "\n";
    input += R"({"id":{"n":[3]},"cmd":"local_home"})" "\n";
    input += "this is not json\n";
    input += R"({"id":4,"cmd":"no_such_command","args":{}})" "\n";
    input += R"({"id":5})" "\n";
    input += R"([1,2])" "\n";
    input += "\n";
    input += R"({"id":6,"cmd":"cancel_transfer","args":{"id":1.5}})" "\n";
    input += R"({"cmd":"local_join","args":{"dir":"x","name":"y"}})" "\n";
    input += R"({"id":7,"cmd":"local_mkdir","args":{"path":")" + folder + "\"}}\n";
    input += R"({"id":8,"cmd":"local_list","args":{"path":"/definitely/not/here"}})";  // no final line break

    DriverRun run = run_driver({{"HOME", home.str()}}, {"XDG_DATA_HOME"}, input);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 11u) << run.raw;

    const Json* listed = reply_for(run, 1);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["ok"].dump(), R"({"path":")" + folder + R"(","parent":")" + home.str() + R"(","entries":[]})");
    EXPECT_EQ((*reply_for(run, "two"))["ok"], "/a/b");
    EXPECT_EQ((*reply_for(run, Json{{"n", {3}}}))["ok"], home.str());
    EXPECT_EQ((*reply_for(run, 4))["err"], "command no_such_command not found");
    EXPECT_TRUE(reply_for(run, 5)->contains("err"));
    EXPECT_EQ((*reply_for(run, 6))["err"],
              "invalid args `id` for command `cancel_transfer`: invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ((*reply_for(run, 7))["err"], folder + ": File exists (os error 17)");
    EXPECT_EQ((*reply_for(run, 8))["err"], "/definitely/not/here: No such file or directory (os error 2)");

    int without_id = 0;
    for (const auto& line : run.lines) {
        if (line.contains("id")) continue;
        ++without_id;
        ASSERT_EQ(line.size(), 1u) << line.dump();
        EXPECT_TRUE(line.contains("ok") || line.contains("err")) << line.dump();
    }
    EXPECT_EQ(without_id, 3);  // the two malformed lines and the request without an id
}

TEST(CommandDriver, SitesGoToTheDataFolderHonouringXdgDataHome) {
    TempDir home, xdg;
    std::string save = R"({"id":1,"cmd":"save_sites","args":{"sites":[{"id":"a","name":"n","host":"h","port":21}]}})" "\n"
                       R"({"id":2,"cmd":"load_sites"})" "\n";
    DriverRun with_xdg = run_driver({{"HOME", home.str()}, {"XDG_DATA_HOME", xdg.str()}}, {}, save);
    EXPECT_EQ(with_xdg.status, 0);
    EXPECT_TRUE(std::filesystem::exists(xdg.path() / "dev.tarrow.tarrowftp" / "sites.json"));
    ASSERT_TRUE(reply_for(with_xdg, 2));
    EXPECT_EQ((*reply_for(with_xdg, 2))["ok"][0]["id"], "a");

    DriverRun without = run_driver({{"HOME", home.str()}}, {"XDG_DATA_HOME"}, save);
    EXPECT_EQ(without.status, 0);
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/dev.tarrow.tarrowftp/sites.json"));
}

TEST(CommandDriver, ManyConcurrentTaskRequestsAllAnswerOnWholeLines) {
    TempDir home;
    std::string input;
    for (int i = 0; i < 200; ++i)
        input += R"({"id":)" + std::to_string(i) + R"(,"cmd":"local_list","args":{"path":"/"}})" "\n";
    DriverProcess driver({{"HOME", home.str()}});
    driver.write_input(input);
    // The input stays open until the replies are in: its end would give them only the
    // grace period, which a slow (sanitized, loaded) machine may need more than.
    for (int i = 0; i < 200; ++i) driver.reply(i, std::chrono::seconds(120));
    DriverRun run;
    run.status = driver.finish();
    run.raw = driver.raw();
    for (const Line& line : driver.lines()) run.lines.push_back(line.json);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        const Json* line = reply_for(run, i);
        ASSERT_TRUE(line) << i;
        EXPECT_TRUE(line->contains("ok")) << line->dump();
    }
}

// A server that logs in and then never says another word: a listing waits on it, and so
// does a transfer worker whose connection it never greets. The end of input still ends
// the driver within one grace period, with status 0: what still waits when the transfers
// are stopped (kTransferCleanup before the end) is cut then, so the listing answers
// "Cancelled" and the transfer ends cancelled, never with a result.
TEST(CommandDriver, EndOfInputEndsTheProcessWithinTheGracePeriodWhateverStillWaits) {
    ftp_test::FakeFtpServer server([](ftp_test::FakeSession& s) {
        if (s.index() > 0) return;  // the worker's connection: no greeting ever
        s.login();
        for (auto c = s.command(); c; c = s.command())
            if (c->starts_with("PWD")) s.send("257 \"/\" is the current directory\r\n");
    });
    ASSERT_TRUE(server.listening());
    TempDir home;
    DriverProcess driver({{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / "data").string()}});
    Json params = {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"},
                   {"password", "p"}};
    Line connected = driver.call("connect", Json{{"params", params}});
    ASSERT_TRUE(connected.json.contains("ok")) << connected.raw;
    Json sid = connected.json["ok"]["sessionId"];
    int listing = driver.send("remote_list", Json{{"sessionId", sid}, {"path", "/"}});
    Line queued = driver.call("enqueue_transfer", Json{{"sessionId", sid},
                                                       {"direction", "download"},
                                                       {"localPath", (home.path() / "f").string()},
                                                       {"remotePath", "/f"},
                                                       {"isDir", false}});
    ASSERT_TRUE(queued.json.contains("ok")) << queued.raw;
    auto active = driver.wait_for([](const Line& l) {
        return l.json.contains("event") && l.json["payload"]["state"] == "active";
    });
    ASSERT_TRUE(active) << driver.raw();
    // The listing is under way: its first command after the login has reached the server.
    auto sent_after_pwd = [&] {
        auto seen = server.commands();
        auto pwd = std::find(seen.begin(), seen.end(), "PWD");
        return pwd != seen.end() && pwd + 1 != seen.end();
    };
    for (int i = 0; i < 500 && !sent_after_pwd(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sent_after_pwd());

    // Should the driver never end, the test still does.
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended) kill(driver.pid(), SIGKILL);
    });
    auto start = std::chrono::steady_clock::now();
    int status = driver.finish();
    auto took = std::chrono::steady_clock::now() - start;
    ended = true;
    watchdog.join();

    EXPECT_EQ(status, 0);
    // A little over the grace period for a slow (sanitized) process's start and exit.
    EXPECT_LT(took, kShutdownGrace + std::chrono::seconds(3));
    EXPECT_GE(took, kShutdownGrace - kTransferCleanup - std::chrono::milliseconds(500));
    for (const Line& line : driver.lines()) {
        if (line.json.contains("id") && line.json["id"] == listing) {
            EXPECT_EQ(line.json, (Json{{"id", listing}, {"err", "Cancelled"}})) << line.raw;
        }
        EXPECT_FALSE(line.json.contains("event") && line.json["payload"]["state"] != "queued" &&
                     line.json["payload"]["state"] != "active" && line.json["payload"]["state"] != "cancelled")
            << line.raw;
    }
}

}  // namespace
}  // namespace tarrow
