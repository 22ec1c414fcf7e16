// The command layer end to end through the command driver against the real servers that
// scripts/test starts (ProFTPD for FTP and explicit FTPS, OpenSSH for SFTP, gnome-keyring
// for saved passwords). Every test runs the driver with a fresh HOME and data folder and
// works in a folder of its own on the server. Tests skip when their server is not running.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_driver/driver_process.hpp"
#include "command_driver/server_processes.hpp"
#include "private_keyring.hpp"
#include "unit/lib/test_support.hpp"
#include "whole_file.hpp"

namespace tarrow::driver {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kAppFolder = "dev.tarrow.tarrowftp";

std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

enum class Kind { ftp, ftps, sftp };

std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::ftp: return "ftp";
        case Kind::ftps: return "ftps";
        case Kind::sftp: return "sftp";
    }
    return "";
}

struct Server {
    Kind kind = Kind::ftp;
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    // The fixture's listening server, when its pid file can be found.
    std::optional<pid_t> master;

    Json params() const {
        Json p = Json::object();
        p["protocol"] = kind_name(kind);
        p["host"] = host;
        p["port"] = port;
        p["user"] = user;
        p["password"] = password;
        if (kind == Kind::ftps) p["acceptInvalidCerts"] = true;
        return p;
    }
};

std::optional<pid_t> pid_from_file(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::optional<Server> server_for(Kind kind) {
    std::string prefix = kind == Kind::sftp ? "TARROW_SSH_" : "TARROW_FTP_";
    auto port = env(prefix + "PORT");
    auto user = env(prefix + "USER");
    auto password = env(prefix + "PASSWORD");
    if (!port || !user || !password) return std::nullopt;
    Server s;
    s.kind = kind;
    s.host = env(prefix + "HOST").value_or("127.0.0.1");
    s.port = static_cast<unsigned>(std::stoul(*port));
    s.user = *user;
    s.password = *password;
    if (auto dir = env("TARROW_FIXTURE_DIR"))
        s.master = pid_from_file(kind == Kind::sftp ? fs::path(*dir) / "sshd" / "main.started"
                                                    : fs::path(*dir) / "ftpd" / "proftpd.pid");
    return s;
}

std::string skip_reason(Kind kind) {
    return kind == Kind::sftp ? "TARROW_SSH_PORT/USER/PASSWORD not set: the sshd fixture is not running"
                              : "TARROW_FTP_PORT/USER/PASSWORD not set: the FTP fixture is not running";
}

// A fresh home and data folder for one driver.
struct Folders {
    TempDir tmp;
    fs::path home() const { return tmp.path() / "home"; }
    fs::path data() const { return tmp.path() / "data"; }
    fs::path app_data() const { return data() / kAppFolder; }
    Folders() {
        fs::create_directories(home());
        fs::create_directories(data());
    }
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        extra["HOME"] = home().string();
        extra["XDG_DATA_HOME"] = data().string();
        return extra;
    }
};

std::string join(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// A name of this test's own on the server.
std::string unique_name(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tarrow-cmd-" + what + "-" + std::string(info->name()) + "-" + std::to_string(::getpid());
    for (char& c : name)
        if (c == '/') c = '-';
    return name;
}

std::string error_of(const Line& line) { return line.json.value("err", std::string("<no error: ") + line.raw + ">"); }

#define ASSERT_OK(line) ASSERT_TRUE((line).json.contains("ok")) << (line).raw

// Connects; over SFTP an unknown host key is trusted once with the fingerprint the first answer named.
Json connect_session(DriverProcess& driver, const Server& server) {
    Line first = driver.call("connect", Json{{"params", server.params()}});
    if (first.json.contains("ok")) return first.json["ok"];
    std::string err = error_of(first);
    if (!err.starts_with("HOSTKEY_UNKNOWN|")) {
        ADD_FAILURE() << "connect failed: " << err;
        return Json();
    }
    Json params = server.params();
    params["trustHostKey"] = err.substr(err.rfind('|') + 1);
    Line second = driver.call("connect", Json{{"params", params}});
    if (!second.json.contains("ok")) ADD_FAILURE() << "trusting connect failed: " << second.raw;
    return second.json.value("ok", Json());
}

// Every event of one transfer, in the order sent, once its last one ("done", "error" or "cancelled") came.
std::vector<Json> transfer_events(DriverProcess& driver, std::uint64_t id) {
    auto is_end = [id](const Line& l) {
        if (l.json.value("event", "") != "transfer" || l.json["payload"]["id"] != id) return false;
        std::string state = l.json["payload"]["state"];
        return state == "done" || state == "error" || state == "cancelled";
    };
    EXPECT_TRUE(driver.wait_for(is_end)) << "transfer " << id << " never ended:\n" << driver.raw();
    std::vector<Json> out;
    for (const auto& l : driver.lines())
        if (l.json.value("event", "") == "transfer" && l.json["payload"]["id"] == id) out.push_back(l.json["payload"]);
    return out;
}

// A transfer's events: "queued", "active" one or more times, then one "done" that counts every byte.
void expect_done_sequence(const std::vector<Json>& events, std::uint64_t bytes) {
    ASSERT_GE(events.size(), 3u);
    for (const auto& e : events) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : e.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "state", "transferred", "total", "current", "message"}))
            << e.dump();
    }
    EXPECT_EQ(events.front().dump(), Json({{"id", events.front()["id"]},
                                           {"state", "queued"},
                                           {"transferred", 0},
                                           {"total", nullptr},
                                           {"current", nullptr},
                                           {"message", nullptr}})
                                         .dump());
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["state"], "active") << events[i].dump();
    const Json& last = events.back();
    EXPECT_EQ(last["state"], "done") << last.dump();
    EXPECT_EQ(last["transferred"], bytes);
    EXPECT_EQ(last["total"], bytes);
    EXPECT_TRUE(last["current"].is_null());
    EXPECT_TRUE(last["message"].is_null());
}

std::vector<std::string> names_in(const Line& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing.json["ok"]["entries"]) names.push_back(e["name"]);
    return names;
}

const Json* entry_named(const Line& listing, const std::string& name) {
    for (const auto& e : listing.json["ok"]["entries"])
        if (e["name"] == name) return &e;
    return nullptr;
}

std::string random_bytes(std::size_t n) {
    std::mt19937 gen(12345);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

using test::whole_file;

class DriverAgainstServer : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        auto found = server_for(GetParam());
        if (!found) GTEST_SKIP() << skip_reason(GetParam());
        server_ = *found;
    }
    Server server_;
    Folders folders_;
};

std::string param_name(const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); }

TEST_P(DriverAgainstServer, ConnectBrowseChangeTransferAndDisconnect) {
    DriverProcess driver(folders_.env());
    Json session;
    if (GetParam() == Kind::sftp) {
        // An unknown host key: refused with its type and fingerprint, accepted once the caller
        // names that fingerprint, then found in our own known_hosts without it.
        Line unknown = driver.call("connect", Json{{"params", server_.params()}});
        std::string err = error_of(unknown);
        ASSERT_TRUE(err.starts_with("HOSTKEY_UNKNOWN|")) << unknown.raw;
        auto bar = err.find('|', 16);
        ASSERT_NE(bar, std::string::npos) << err;
        EXPECT_FALSE(err.substr(16, bar - 16).empty()) << err;
        std::string fingerprint = err.substr(bar + 1);
        EXPECT_FALSE(fingerprint.empty()) << err;
        EXPECT_FALSE(fs::exists(folders_.app_data() / "known_hosts"));

        Json trusting = server_.params();
        trusting["trustHostKey"] = fingerprint;
        Line trusted = driver.call("connect", Json{{"params", trusting}});
        ASSERT_OK(trusted);
        std::string known = whole_file(folders_.app_data() / "known_hosts");
        EXPECT_NE(known.find("[" + server_.host + "]:" + std::to_string(server_.port)), std::string::npos) << known;
        ASSERT_OK(driver.call("disconnect", Json{{"sessionId", trusted.json["ok"]["sessionId"]}}));

        Line again = driver.call("connect", Json{{"params", server_.params()}});
        ASSERT_OK(again);
        session = again.json["ok"];
        EXPECT_TRUE(session["welcome"].is_null() || session["welcome"].is_string()) << session.dump();
    } else {
        Line connected = driver.call("connect", Json{{"params", server_.params()}});
        ASSERT_OK(connected);
        session = connected.json["ok"];
        ASSERT_TRUE(session["welcome"].is_string()) << session.dump();
        EXPECT_FALSE(session["welcome"].get<std::string>().empty());
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : session.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "welcome", "cwd"}));
    ASSERT_TRUE(session["sessionId"].is_string());
    EXPECT_TRUE(session["sessionId"].get<std::string>().starts_with("s"));
    ASSERT_TRUE(session["cwd"].is_string());
    std::string cwd = session["cwd"];
    ASSERT_TRUE(cwd.starts_with("/")) << cwd;
    Json sid = session["sessionId"];

    std::string dir = join(cwd, unique_name(kind_name(GetParam())));
    ASSERT_OK(driver.call("remote_mkdir", Json{{"sessionId", sid}, {"path", dir}}));
    Line top = driver.call("remote_list", Json{{"sessionId", sid}, {"path", cwd}});
    ASSERT_OK(top);
    const Json* made = entry_named(top, dir.substr(dir.rfind('/') + 1));
    ASSERT_TRUE(made) << top.raw;
    EXPECT_EQ((*made)["kind"], "dir");

    // A small file up, renamed on the server, and down again, byte for byte.
    std::string content = random_bytes(70001);
    fs::path up = folders_.tmp.path() / "up.bin";
    std::ofstream(up, std::ios::binary) << content;
    Line enqueued = driver.call("enqueue_transfer", Json{{"sessionId", sid},
                                                         {"direction", "upload"},
                                                         {"localPath", up.string()},
                                                         {"remotePath", join(dir, "up.bin")},
                                                         {"isDir", false}});
    ASSERT_OK(enqueued);
    ASSERT_TRUE(enqueued.json["ok"].is_number_unsigned()) << enqueued.raw;
    expect_done_sequence(transfer_events(driver, enqueued.json["ok"]), content.size());

    Line listed = driver.call("remote_list", Json{{"sessionId", sid}, {"path", dir}});
    ASSERT_OK(listed);
    EXPECT_EQ(listed.json["ok"]["path"], dir);
    EXPECT_EQ(names_in(listed), std::vector<std::string>{"up.bin"});
    EXPECT_EQ((*entry_named(listed, "up.bin"))["size"], content.size());

    ASSERT_OK(driver.call("remote_rename",
                          Json{{"sessionId", sid}, {"from", join(dir, "up.bin")}, {"to", join(dir, "renamed.bin")}}));
    ASSERT_OK(driver.call("remote_mkdir", Json{{"sessionId", sid}, {"path", join(dir, "sub")}}));
    listed = driver.call("remote_list", Json{{"sessionId", sid}, {"path", dir}});
    EXPECT_EQ(names_in(listed), (std::vector<std::string>{"sub", "renamed.bin"})) << listed.raw;

    fs::path down = folders_.tmp.path() / "down.bin";
    Line fetched = driver.call("enqueue_transfer", Json{{"sessionId", sid},
                                                        {"direction", "download"},
                                                        {"localPath", down.string()},
                                                        {"remotePath", join(dir, "renamed.bin")},
                                                        {"isDir", false}});
    ASSERT_OK(fetched);
    EXPECT_GT(fetched.json["ok"].get<std::uint64_t>(), enqueued.json["ok"].get<std::uint64_t>());
    expect_done_sequence(transfer_events(driver, fetched.json["ok"]), content.size());
    EXPECT_EQ(whole_file(down), content);

    // A file and a folder removed, each by its own kind of delete; then the test's folder.
    ASSERT_OK(driver.call("remote_delete", Json{{"sessionId", sid}, {"path", join(dir, "renamed.bin")}, {"isDir", false}}));
    ASSERT_OK(driver.call("remote_delete", Json{{"sessionId", sid}, {"path", join(dir, "sub")}, {"isDir", true}}));
    listed = driver.call("remote_list", Json{{"sessionId", sid}, {"path", dir}});
    ASSERT_OK(listed);
    EXPECT_TRUE(listed.json["ok"]["entries"].empty()) << listed.raw;
    ASSERT_OK(driver.call("remote_delete", Json{{"sessionId", sid}, {"path", dir}, {"isDir", true}}));
    top = driver.call("remote_list", Json{{"sessionId", sid}, {"path", cwd}});
    EXPECT_FALSE(entry_named(top, dir.substr(dir.rfind('/') + 1))) << top.raw;

    // Gone after disconnect, for the remote commands and the queue alike; a second disconnect is no error.
    Line closed = driver.call("disconnect", Json{{"sessionId", sid}});
    EXPECT_EQ(closed.json, Json({{"id", closed.json["id"]}, {"ok", nullptr}})) << closed.raw;
    EXPECT_EQ(error_of(driver.call("remote_list", Json{{"sessionId", sid}, {"path", cwd}})), "Not connected");
    EXPECT_EQ(error_of(driver.call("remote_mkdir", Json{{"sessionId", sid}, {"path", dir}})), "Not connected");
    EXPECT_EQ(error_of(driver.call("enqueue_transfer", Json{{"sessionId", sid},
                                                            {"direction", "upload"},
                                                            {"localPath", up.string()},
                                                            {"remotePath", join(dir, "x")},
                                                            {"isDir", false}})),
              "Not connected");
    ASSERT_OK(driver.call("disconnect", Json{{"sessionId", sid}}));

    EXPECT_EQ(driver.finish(), 0);
    // The driver repeats no password of ours.
    EXPECT_EQ(driver.raw().find(server_.password), std::string::npos);
}

TEST_P(DriverAgainstServer, AListAfterTheServerDroppedTheSessionSucceedsThroughOneReconnect) {
    if (!server_.master) GTEST_SKIP() << "TARROW_FIXTURE_DIR not set or no pid file: cannot find the server's processes";
    DriverProcess driver(folders_.env());
    Json session = connect_session(driver, server_);
    ASSERT_TRUE(session.is_object());
    Json sid = session["sessionId"];
    std::string cwd = session["cwd"];

    // Only the server processes of this driver's command connection: other tests may be
    // using the same server at the same time.
    std::vector<pid_t> serving = processes_serving(*server_.master, driver.pid(), server_.port);
    ASSERT_FALSE(serving.empty()) << "no server process found for the session";
    for (pid_t pid : serving) {
        ASSERT_NE(pid, *server_.master);
        kill(pid, SIGKILL);
    }
    // Wait until the killed processes have let go of the connection.
    for (int i = 0; i < 200 && !processes_serving(*server_.master, driver.pid(), server_.port).empty(); ++i)
        usleep(10'000);
    ASSERT_TRUE(processes_serving(*server_.master, driver.pid(), server_.port).empty());

    Line listed = driver.call("remote_list", Json{{"sessionId", sid}, {"path", cwd}});
    ASSERT_OK(listed);
    EXPECT_EQ(listed.json["ok"]["path"], cwd);
    // The listing came over a new connection, which the session keeps for the next command.
    std::vector<pid_t> now = processes_serving(*server_.master, driver.pid(), server_.port);
    EXPECT_FALSE(now.empty());
    for (pid_t pid : now) EXPECT_EQ(std::find(serving.begin(), serving.end(), pid), serving.end());
    ASSERT_OK(driver.call("remote_list", Json{{"sessionId", sid}, {"path", cwd}}));
    EXPECT_EQ(processes_serving(*server_.master, driver.pid(), server_.port), now);

    ASSERT_OK(driver.call("disconnect", Json{{"sessionId", sid}}));
    EXPECT_EQ(driver.finish(), 0);
}

TEST_P(DriverAgainstServer, CommandsSentTogetherOnOneSessionAreAllAnsweredInTurn) {
    DriverProcess driver(folders_.env());
    Json session = connect_session(driver, server_);
    ASSERT_TRUE(session.is_object());
    Json sid = session["sessionId"];
    std::string dir = join(session["cwd"], unique_name("burst"));
    ASSERT_OK(driver.call("remote_mkdir", Json{{"sessionId", sid}, {"path", dir}}));

    // All sent before any answer: had two of them shared the command connection at once,
    // their requests and replies would mix and some would fail or answer wrongly.
    std::vector<int> ids;
    std::vector<std::string> made;
    for (int i = 0; i < 6; ++i) {
        made.push_back("d" + std::to_string(i));
        ids.push_back(driver.send("remote_mkdir", Json{{"sessionId", sid}, {"path", join(dir, made.back())}}));
        ids.push_back(driver.send("remote_list", Json{{"sessionId", sid}, {"path", dir}}));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Line answer = driver.reply(ids[i]);
        ASSERT_OK(answer);
        if (i % 2 == 1) {
            EXPECT_EQ(answer.json["ok"]["path"], dir);
        }
    }
    Line listed = driver.call("remote_list", Json{{"sessionId", sid}, {"path", dir}});
    EXPECT_EQ(names_in(listed), made) << listed.raw;

    ASSERT_OK(driver.call("remote_delete", Json{{"sessionId", sid}, {"path", dir}, {"isDir", true}}));
    ASSERT_OK(driver.call("disconnect", Json{{"sessionId", sid}}));
    EXPECT_EQ(driver.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DriverAgainstServer, ::testing::Values(Kind::ftp, Kind::ftps, Kind::sftp),
                         param_name);

// Saved passwords through the keychain fixture, used by connect over FTP.
// A keyring of the test's own: every save removes the items of ours that its list does
// not hold, which would take other tests' passwords on a shared one.
class DriverWithKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env("TARROW_KEYRING_DBUS_ADDRESS")) GTEST_SKIP() << "TARROW_KEYRING_DBUS_ADDRESS not set: the keyring fixture is not running";
        auto found = server_for(Kind::ftp);
        if (!found) GTEST_SKIP() << skip_reason(Kind::ftp);
        std::string why;
        keyring_ = PrivateKeyring::start(&why);
        ASSERT_TRUE(keyring_) << why;
        bus_ = keyring_->address();
        server_ = *found;
    }
    std::unique_ptr<PrivateKeyring> keyring_;
    std::string bus_;
    Server server_;
    Folders folders_;
};

TEST_F(DriverWithKeychain, ASavedPasswordLogsInAndGoesWhenTheSiteStopsKeepingIt) {
    DriverProcess driver(folders_.env({{"DBUS_SESSION_BUS_ADDRESS", bus_}}));
    std::string site = unique_name("site");
    std::string other = unique_name("nothing-saved");

    EXPECT_EQ(driver.call("has_site_password", Json{{"id", site}}).json["ok"], false);
    Line stored = driver.call("set_site_password", Json{{"id", site}, {"password", server_.password}});
    ASSERT_TRUE(stored.json.contains("ok") && stored.json["ok"].is_null()) << stored.raw;
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", site}}).json["ok"], true);

    Json params = server_.params();
    params["password"] = "";
    params["siteId"] = site;
    Line connected = driver.call("connect", Json{{"params", params}});
    ASSERT_OK(connected);
    Json sid = connected.json["ok"]["sessionId"];
    ASSERT_OK(driver.call("remote_list", Json{{"sessionId", sid}, {"path", connected.json["ok"]["cwd"]}}));
    ASSERT_OK(driver.call("disconnect", Json{{"sessionId", sid}}));

    // Nothing saved for this site: the empty password goes to the server as it is, and the
    // server's refusal comes back whole.
    params["siteId"] = other;
    EXPECT_EQ(error_of(driver.call("connect", Json{{"params", params}})),
              "Login failed: Invalid response: [530] 530 Login incorrect.\r\n");
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", other}}).json["ok"], false);

    // A site that stops keeping its password loses the keychain item with the next save.
    Json entry = {{"id", site}, {"name", "keychain test"}, {"host", server_.host}, {"port", server_.port},
                  {"user", server_.user}, {"savePassword", true}};
    ASSERT_OK(driver.call("save_sites", Json{{"sites", Json::array({entry})}}));
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", site}}).json["ok"], true);
    entry["savePassword"] = false;
    ASSERT_OK(driver.call("save_sites", Json{{"sites", Json::array({entry})}}));
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", site}}).json["ok"], false);
    std::string sites = whole_file(folders_.app_data() / "sites.json");
    EXPECT_NE(sites.find(site), std::string::npos);

    // The password was our own argument only: it is neither in the output nor in the site list.
    EXPECT_EQ(driver.finish(), 0);
    EXPECT_EQ(driver.raw().find(server_.password), std::string::npos) << driver.raw();
    EXPECT_EQ(sites.find(server_.password), std::string::npos);
}

// The process dies after replacing sites.json and before its keychain clean-up (the
// Secret Service stalls there, as behind an unlock prompt): the dropped site's password
// outlives it, until the next save, which removes it.
TEST_F(DriverWithKeychain, APasswordLeftByAProcessKilledBeforeItsCleanUpGoesWithTheNextSave) {
    auto entry = [](const std::string& id) {
        return Json{{"id", id}, {"name", id}, {"host", "h.example.org"}, {"port", 21}, {"savePassword", true}};
    };
    const std::string kept = unique_name("kept"), dropped = unique_name("dropped");
    const fs::path file = folders_.app_data() / "sites.json";
    {
        DriverProcess driver(folders_.env({{"DBUS_SESSION_BUS_ADDRESS", bus_}}));
        for (const auto& id : {kept, dropped}) ASSERT_OK(driver.call("set_site_password", Json{{"id", id}, {"password", "pw " + id}}));
        ASSERT_OK(driver.call("save_sites", Json{{"sites", Json::array({entry(kept), entry(dropped)})}}));

        ASSERT_TRUE(keyring_->pause());
        int save = driver.send("save_sites", Json{{"sites", Json::array({entry(kept)})}});
        // The file is replaced; the clean-up waits on the stopped service.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && whole_file(file).find(dropped) != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(whole_file(file).find(dropped), std::string::npos) << "the save never replaced the file";
        EXPECT_FALSE(driver.wait_for([save](const Line& l) { return l.json.contains("id") && l.json["id"] == save; },
                                     std::chrono::seconds(1)))
            << "the clean-up should still be waiting";
        ::kill(driver.pid(), SIGKILL);
        driver.finish();
        ASSERT_TRUE(keyring_->resume());
    }
    DriverProcess driver(folders_.env({{"DBUS_SESSION_BUS_ADDRESS", bus_}}));
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", dropped}}).json["ok"], true) << "the crash left it behind";
    // Any save mends it: here one that changes nothing.
    ASSERT_OK(driver.call("save_sites", Json{{"sites", Json::array({entry(kept)})}}));
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", dropped}}).json["ok"], false);
    EXPECT_EQ(driver.call("has_site_password", Json{{"id", kept}}).json["ok"], true);
    EXPECT_EQ(driver.finish(), 0);
}

// Input the command layer refuses, answered in order with the exact texts; the driver goes on.
TEST(DriverBadInput, RefusedParametersUnknownSessionsAndMalformedLines) {
    Folders folders;
    DriverProcess driver(folders.env());
    struct Case {
        Json args;
        std::string error;
    };
    const std::vector<std::pair<std::string, Case>> cases = {
        {"connect",
         {Json{{"params", {{"host", "127.0.0.1"}, {"port", 70000}}}},
          "invalid args `params` for command `connect`: invalid value: integer `70000`, expected u16"}},
        {"connect",
         {Json{{"params", {{"protocol", "http"}, {"host", "127.0.0.1"}, {"port", 21}}}},
          "invalid args `params` for command `connect`: unknown variant `http`, expected one of `ftp`, `ftps`, `sftp`"}},
        {"remote_list", {Json{{"sessionId", "s424242"}, {"path", "/"}}, "Not connected"}},
        {"remote_mkdir", {Json{{"sessionId", "s424242"}, {"path", "/x"}}, "Not connected"}},
        {"remote_delete", {Json{{"sessionId", "s424242"}, {"path", "/x"}, {"isDir", true}}, "Not connected"}},
        {"remote_rename", {Json{{"sessionId", "s424242"}, {"from", "/x"}, {"to", "/y"}}, "Not connected"}},
        {"enqueue_transfer",
         {Json{{"sessionId", "s424242"}, {"direction", "upload"}, {"localPath", "/x"}, {"remotePath", "/y"},
               {"isDir", false}},
          "Not connected"}},
    };
    std::vector<int> ids;
    for (const auto& [cmd, c] : cases) ids.push_back(driver.send(cmd, c.args));
    driver.send_raw(R"({"id":100,"cmd":"remote_list","args":{"sessionId":)");
    driver.send_raw(R"({"id":101,"cmd":"disconnect","args":{"sessionId":"s424242"}})");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Line answer = driver.reply(ids[i]);
        EXPECT_EQ(error_of(answer), cases[i].second.error) << cases[i].first << ": " << answer.raw;
    }
    Line after = driver.reply(101);
    EXPECT_TRUE(after.json.contains("ok") && after.json["ok"].is_null()) << after.raw;
    EXPECT_EQ(driver.finish(), 0);

    // The broken line got one answer without an id and nothing else of it went anywhere.
    int unnamed = 0;
    for (const auto& line : driver.lines()) {
        if (line.json.contains("id") || line.json.contains("event")) continue;
        ++unnamed;
        EXPECT_TRUE(error_of(line).starts_with("malformed request: ")) << line.raw;
    }
    EXPECT_EQ(unnamed, 1);
    EXPECT_EQ(driver.lines().size(), cases.size() + 2);
    // No session came into being, so the data folder holds no known_hosts or site list.
    EXPECT_FALSE(fs::exists(folders.app_data() / "sites.json"));
    EXPECT_FALSE(fs::exists(folders.app_data() / "known_hosts"));
}

}  // namespace
}  // namespace tarrow::driver
