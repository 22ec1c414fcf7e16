// The command driver end to end: a real process fed JSON lines on standard input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_process.hpp"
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
    EXPECT_EQ((*reply_for(run, 7))["err"], "File exists (os error 17)");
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
    DriverRun run = run_driver({{"HOME", home.str()}}, {}, input);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        const Json* line = reply_for(run, i);
        ASSERT_TRUE(line) << i;
        EXPECT_TRUE(line->contains("ok")) << line->dump();
    }
}

}  // namespace
}  // namespace tarrow
