/*
 * Drives connect_session and disconnect_session with a scripted connection, a fake keychain reader
 * and a worker starter that only records. A test arranges the script, reader or worker first, then
 * connects through the fixture, which runs the task on the app. Results are judged by the answer,
 * by the sessions and next_id in the app state, and by the script's log of connection calls. In
 * that log close#n is a logout and drop#n the release of connection n, so together they show how a
 * connection ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/sessions/connect_session.hpp"
#include "lib/sessions/find_session.hpp"
#include "lib/sessions/remote_steps.hpp"
#include "session_fakes.hpp"
#include "test_support.hpp"

namespace tarrow::testing {
namespace {

using Log = std::vector<std::string>;

// Records what the worker was handed and keeps its receiving end, as a real worker would.
struct WorkerSpy {
    std::vector<ConnParams> params;
    std::vector<ConnectPaths> paths;
    std::vector<TransferChannel::Receiver> receivers;
    // When set, the starter answers this error before recording anything, and the receiver it was
    // handed dies with the call.
    std::optional<std::string> refuse;
    WorkerStarter starter() {
        return [this](ShellPort&, ConnParams p, ConnectPaths c, TransferChannel::Receiver r) -> Status {
            if (refuse) return fail(*refuse);
            params.push_back(std::move(p));
            paths.push_back(std::move(c));
            receivers.push_back(std::move(r));
            return {};
        };
    }
};

// Members are built in declaration order: app needs shell, and reader captures this to reach
// keychain_reads and saved, so a fixture must stay where it was built.
struct ConnectFixture {
    SessionShell shell;
    App app{shell};
    std::shared_ptr<Script> script = std::make_shared<Script>();
    WorkerSpy worker;
    std::vector<std::string> keychain_reads;
    // Two layers: a failed Result is a keychain that could not be read, an empty optional is a
    // read that found nothing. The default is the second.
    Result<std::optional<std::string>> saved = std::optional<std::string>();
    PasswordReader reader = [this](const std::string& id) {
        keychain_reads.push_back(id);
        return saved;
    };

    Result<Json> connect(ConnParams params) {
        // Each call makes a new opener over the same script, so the log and the connection numbers
        // carry on over several connects.
        return run_as_task(app, connect_session(app.state(), app.shell(), std::move(params),
                                                ConnectSteps{scripted_opener(script), reader, worker.starter()}));
    }
    Status disconnect(std::string id) { return run_as_task(app, disconnect_session(app.state(), std::move(id))); }
    std::size_t session_count() { return (*app.state().sessions.lock())->size(); }
};

ConnParams params_for(std::string host) {
    ConnParams p;
    p.host = std::move(host);
    p.port = 21;
    return p;
}

TEST(Connect, StoresTheSessionAndAnswersIdWelcomeAndFolderInOrder) {
    ConnectFixture f;
    ConnParams p = params_for("h");
    p.trust_host_key = "SHA256:abc";
    auto result = f.connect(p);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"sessionId":"s1","welcome":"220 hello","cwd":"/home/test"})");
    EXPECT_EQ(f.script->take_log(), (Log{"open", "welcome#1", "pwd#1"}));

    // Only the first connect carries the accepted host key.
    ASSERT_EQ(f.script->opened_with.size(), 1u);
    EXPECT_EQ(f.script->opened_with[0].trust_host_key, "SHA256:abc");
    auto session = find_session(f.app.state(), "s1");
    ASSERT_TRUE(session);
    EXPECT_FALSE((*session)->params.trust_host_key);
    // The path is built from the shell's data folder; without that folder connect fails before
    // opening, as the failure table below shows.
    EXPECT_EQ((*session)->paths.known_hosts_path, "/data/dev.tarrow.tarrowftp/known_hosts");
    EXPECT_EQ((*session)->paths.home_dir, std::filesystem::path("/home/test"));
    ASSERT_EQ(f.worker.params.size(), 1u);
    EXPECT_FALSE(f.worker.params[0].trust_host_key);
    EXPECT_EQ(f.worker.paths[0].known_hosts_path, (*session)->paths.known_hosts_path);
    EXPECT_TRUE((*(*session)->conn.lock())->get() != nullptr);

    // The session's sending end reaches the worker's receiving end.
    TransferJob sent;
    sent.id = 7;
    EXPECT_TRUE((*session)->jobs.send(std::move(sent)));
    auto job = f.worker.receivers[0].receive();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, 7u);
}

TEST(Connect, WelcomeIsNullWhenTheServerSentNone) {
    ConnectFixture f;
    f.script->welcome.reset();
    EXPECT_EQ(f.connect(params_for("h"))->dump(), R"({"sessionId":"s1","welcome":null,"cwd":"/home/test"})");
}

TEST(Connect, AFailedConnectLeavesNothingBehindAndDrawsNoNumber) {
    struct Failure {
        const char* name;
        std::function<void(ConnectFixture&)> arrange;
        std::string error;
        Log log;
    };
    // The logs give the order of the steps: the data folder and the keychain come before the open,
    // since their failures log nothing, and pwd comes after it. A connection that fails at pwd
    // ends with drop#1 and no close#1.
    const std::vector<Failure> failures = {
        {"open fails", [](ConnectFixture& f) { f.script->open_errors = {"HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:x"}; },
         "HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:x", {"open"}},
        {"pwd fails: dropped without logout", [](ConnectFixture& f) { f.script->pwd_error = "550 no folder"; },
         "550 no folder", {"open", "welcome#1", "pwd#1", "drop#1"}},
        {"keychain read fails", [](ConnectFixture& f) { f.saved = fail("Could not read: x"); },
         "Could not read: x", {}},
        {"no data folder", [](ConnectFixture& f) { f.shell.data_dir.reset(); }, "unknown path", {}},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.name);
        ConnectFixture f;
        c.arrange(f);
        ConnParams p = params_for("h");
        p.site_id = "site-1";
        auto result = f.connect(p);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(f.script->take_log(), c.log);
        EXPECT_EQ(f.session_count(), 0u);
        EXPECT_TRUE(f.worker.receivers.empty());
        EXPECT_EQ(f.app.state().next_id.load(), 0u);
    }
}

TEST(Connect, SessionIdsFollowTheSharedCounter) {
    ConnectFixture f;
    // One queued error fails only the first open. The second connect still gets s1, so the failure
    // used no number.
    f.script->open_errors = {"refused"};
    EXPECT_FALSE(f.connect(params_for("a")));
    EXPECT_EQ((*f.connect(params_for("a")))["sessionId"], "s1");
    f.app.state().draw_id();  // a transfer took 2
    EXPECT_EQ((*f.connect(params_for("b")))["sessionId"], "s3");
}

// The keychain is read only when the password is empty and a site id is given; the third and
// fourth rows each break one of these conditions and expect no read although a password is saved.
TEST(Connect, FillsAnEmptyPasswordFromTheKeychainOnlyWithASiteId) {
    struct Case {
        const char* name;
        std::string password;
        std::optional<std::string> site_id;
        std::optional<std::string> saved;
        std::vector<std::string> reads;
        std::string used;
    };
    const std::vector<Case> cases = {
        {"saved password used", "", "site-1", "kept-pw", {"site-1"}, "kept-pw"},
        {"nothing saved keeps it empty", "", "site-1", std::nullopt, {"site-1"}, ""},
        {"given password wins, no read", "typed", "site-1", "kept-pw", {}, "typed"},
        {"no site, no read", "", std::nullopt, "kept-pw", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectFixture f;
        f.saved = c.saved;
        ConnParams p = params_for("h");
        p.password = c.password;
        p.site_id = c.site_id;
        ASSERT_TRUE(f.connect(p));
        EXPECT_EQ(f.keychain_reads, c.reads);
        EXPECT_EQ(f.script->opened_with.at(0).password, c.used);
        // The password that was used must be the same in the stored session and in the worker's
        // copy, so a filled-in one is kept, not just passed to the opener.
        EXPECT_EQ((*find_session(f.app.state(), "s1"))->params.password, c.used);
        EXPECT_EQ(f.worker.params.at(0).password, c.used);
    }
}

TEST(Connect, AWorkerThatCannotStartLeavesNoSessionAndReleasesTheConnection) {
    ConnectFixture f;
    // The start is tried after pwd, so by then a live connection exists and has to be released.
    f.worker.refuse = "unable to start the transfer worker";
    auto result = f.connect(params_for("h"));
    EXPECT_EQ(result.error(), "unable to start the transfer worker");
    EXPECT_EQ(f.script->take_log(), (Log{"open", "welcome#1", "pwd#1", "drop#1"}));
    EXPECT_EQ(f.session_count(), 0u);
}

TEST(Connect, ABrokenSessionsLockDestroysTheNewSession) {
    ConnectFixture f;
    // The worker has started and the number is drawn before the session is put into the map, so
    // this fails late. The map can't be counted through the broken lock; the log and the closed
    // channel show that the session is gone.
    f.app.state().sessions.poison();
    auto result = f.connect(params_for("h"));
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(f.script->take_log(), (Log{"open", "welcome#1", "pwd#1", "drop#1"}));
    EXPECT_EQ(f.app.state().next_id.load(), 1u);  // the number stays used
    // The channel closed with the session, so the worker would end.
    ASSERT_EQ(f.worker.receivers.size(), 1u);
    EXPECT_FALSE(f.worker.receivers[0].receive());
}

TEST(Disconnect, RemovesTheSessionAndLogsItsConnectionOut) {
    ConnectFixture f;
    ASSERT_TRUE(f.connect(params_for("h")));
    f.script->take_log();
    EXPECT_TRUE(f.disconnect("s1"));
    EXPECT_EQ(f.script->take_log(), (Log{"close#1", "drop#1"}));
    EXPECT_EQ(find_session(f.app.state(), "s1").error(), "Not connected");
    // Unknown and repeated ids answer success and touch nothing.
    EXPECT_TRUE(f.disconnect("s1"));
    EXPECT_TRUE(f.disconnect("s99"));
    EXPECT_TRUE(f.script->take_log().empty());
    // Its channel is closed: the worker drains and ends.
    EXPECT_FALSE(f.worker.receivers[0].receive());
}

TEST(Disconnect, ABrokenConnLockSkipsTheLogoutAndStillSucceeds) {
    ConnectFixture f;
    ASSERT_TRUE(f.connect(params_for("h")));
    f.script->take_log();
    auto session = *find_session(f.app.state(), "s1");
    // Logging out needs the connection from behind this lock, so a poisoned one leaves nothing to
    // log out with.
    session->conn.poison();
    EXPECT_TRUE(f.disconnect("s1"));
    EXPECT_EQ(find_session(f.app.state(), "s1").error(), "Not connected");
    session.reset();  // the last reference: released without a logout
    EXPECT_EQ(f.script->take_log(), (Log{"drop#1"}));
}

TEST(Disconnect, ABrokenSessionsLockRemovesNothing) {
    ConnectFixture f;
    ASSERT_TRUE(f.connect(params_for("h")));
    f.app.state().sessions.poison();
    EXPECT_EQ(f.disconnect("s1").error(), "poisoned lock: another task failed inside");
    EXPECT_TRUE(f.script->take_log() == (Log{"open", "welcome#1", "pwd#1"}));  // no close
}

TEST(Disconnect, WaitsForARunningRemoteCommandThenLogsOut) {
    ConnectFixture f;
    ASSERT_TRUE(f.connect(params_for("h")));
    auto session = *find_session(f.app.state(), "s1");
    f.script->take_log();
    std::promise<void> entered;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    // Runs inside the list command while it uses the connection. It may run only once, because a
    // second set_value on the same promise throws.
    f.script->during_op = [&] {
        entered.set_value();
        release_future.wait();
    };
    std::thread listing([&] { EXPECT_TRUE(remote_list_blocking(session, "/", scripted_opener(f.script))); });
    // Without this wait disconnect could reach the connection before the list command does.
    entered.get_future().wait();
    std::thread closing([&] { EXPECT_TRUE(f.disconnect("s1")); });
    // Gives a disconnect that does not wait the time to log close#1 too early. The expected order
    // holds however long the threads take, because released is noted before the command may
    // finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.script->note("released");
    release.set_value();
    listing.join();
    closing.join();
    // drop#1 appears although the test still holds the session: disconnect takes the connection
    // out of it instead of leaving that to the last owner.
    EXPECT_EQ(f.script->take_log(), (Log{"list#1 /", "released", "close#1", "drop#1"}));
}

TEST(Disconnect, ACommandStillHoldingTheSessionConnectsAgain) {
    ConnectFixture f;
    ASSERT_TRUE(f.connect(params_for("h")));
    auto session = *find_session(f.app.state(), "s1");
    ASSERT_TRUE(f.disconnect("s1"));
    f.script->take_log();
    // The session has no connection left, so the command opens number 2, without asking for
    // welcome or pwd again.
    EXPECT_TRUE(remote_list_blocking(session, "/", scripted_opener(f.script)));
    session.reset();  // the connection it opened goes with the session, no logout
    EXPECT_EQ(f.script->take_log(), (Log{"open", "list#2 /", "drop#2"}));
}

}  // namespace
}  // namespace tarrow::testing
