/*
 * Runs the blocking remote commands against a scripted remote and compares what reached it with an
 * expected log. Tests queue errors and liveness answers in the shared script, run a command on the
 * fixture's session, then look at the result, the log and the connection left in the session.
 * Taking the log also empties it, so each check covers only the traffic since the last take. The
 * later tests deal with argument passing, a poisoned lock, commands competing for one session,
 * abandoned listings and finding a session by its id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "lib/sessions/abandon_listings.hpp"
#include "lib/sessions/find_session.hpp"
#include "lib/sessions/remote_steps.hpp"
#include "lib/sessions/with_connection.hpp"
#include "session_fakes.hpp"

namespace tarrow::testing {
namespace {

using Log = std::vector<std::string>;

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Opener open = scripted_opener(script);
    std::shared_ptr<Session> session = std::make_shared<Session>();

    // A connected fixture opens through the same scripted opener as the commands, so its
    // connection has id 1 and the first successful reconnect gets id 2.
    Fixture(bool connected) {
        session->params.host = "127.0.0.1";
        session->params.password = "secret";
        if (connected) {
            // The guard lives only inside this block, so the lock is free again before a test runs
            // its first command.
            auto conn = session->conn.lock();
            **conn = open(session->params, session->paths, nullptr).value();
            // Drops the "open" logged by this setup; expected logs start with the command's own
            // traffic.
            script->take_log();
        }
    }
    // Gives 0 both when the lock can't be had and when no connection is stored, so 0 alone doesn't
    // tell the two apart.
    int conn_id() {
        auto conn = session->conn.lock();
        if (!conn || !**conn) return 0;
        return static_cast<ScriptedRemote&>(***conn).id();
    }
};

// The three deques are used up from the front, one answer for each open, operation or liveness
// check. Once an error queue is empty, the step succeeds: a single "broken pipe" fails list#1 and
// lets list#2 through.
struct Case {
    const char* name;
    bool connected;
    std::deque<std::optional<std::string>> open_errors;
    std::deque<std::optional<std::string>> op_errors;
    std::deque<bool> alive;
    std::optional<std::string> error;  // nullopt: the listing comes back
    Log log;
    int conn_after;  // 0: conn is empty
};

// Liveness is asked about only after an operation fails, and a dead connection earns one reconnect
// and one more attempt. With errors "broken pipe" then "550 gone", list#1 fails, alive#1 answers
// false, the open succeeds, drop#1 follows and list#2 fails; that second error is returned without
// another liveness check. The old connection is dropped after the open has worked, which is why a
// failed reconnect leaves id 1 in place.
TEST(WithConnection, ConnectsLazilyAndRetriesOnlyOnADeadConnection) {
    const std::vector<Case> cases = {
        {"live connection", true, {}, {}, {}, std::nullopt, {"list#1 /a"}, 1},
        {"empty conn connects first", false, {}, {}, {}, std::nullopt, {"open", "list#1 /a"}, 1},
        {"lazy connect fails", false, {"Connection refused (os error 111)"}, {}, {}, "Connection refused (os error 111)",
         {"open"}, 0},
        {"failure on a live connection is final", true, {}, {"550 No such file"}, {true}, "550 No such file",
         {"list#1 /a", "alive#1"}, 1},
        {"dead, reconnect fails: the reconnect's text, dead one kept", true, {"Login failed: 530"}, {"broken pipe"},
         {false}, "Login failed: 530", {"list#1 /a", "alive#1", "open"}, 1},
        {"dead, reconnect works: second attempt answers, no logout", true, {}, {"broken pipe"}, {false}, std::nullopt,
         {"list#1 /a", "alive#1", "open", "drop#1", "list#2 /a"}, 2},
        {"dead, retry fails: the retry's text, new one kept", true, {}, {"broken pipe", "550 gone"}, {false},
         "550 gone", {"list#1 /a", "alive#1", "open", "drop#1", "list#2 /a"}, 2},
        {"lazily opened connection dead at once reconnects too", false, {}, {"reset"}, {false}, std::nullopt,
         {"open", "list#1 /a", "alive#1", "open", "drop#1", "list#2 /a"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.connected);
        // Queued after the fixture is built, because its own open would otherwise take the first
        // open error.
        f.script->open_errors = c.open_errors;
        f.script->op_errors = c.op_errors;
        f.script->alive_answers = c.alive;
        auto result = remote_list_blocking(f.session, "/a", f.open);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->path, "/a");
        }
        EXPECT_EQ(f.script->take_log(), c.log);
        EXPECT_EQ(f.conn_id(), c.conn_after);
    }
}

// The failed reopen leaves dead connection 1 in the session, so the next command starts on it and
// goes through the whole recovery again. The replacement is number 2, as the failed open used up
// no id.
TEST(WithConnection, ADeadConnectionWhoseReplacementFailedIsTriedAgainByTheNextCommand) {
    Fixture f(true);
    f.script->op_errors = {"reset", std::nullopt};
    f.script->alive_answers = {false};
    f.script->open_errors = {"Connection refused (os error 111)"};
    EXPECT_EQ(remote_mkdir_blocking(f.session, "/x", f.open).error(), "Connection refused (os error 111)");
    f.script->take_log();

    f.script->op_errors = {"reset"};
    f.script->alive_answers = {false};
    EXPECT_TRUE(remote_mkdir_blocking(f.session, "/x", f.open));
    EXPECT_EQ(f.script->take_log(), (Log{"mkdir#1 /x", "alive#1", "open", "drop#1", "mkdir#2 /x"}));
}

TEST(WithConnection, ReconnectsWithTheSessionsStoredParameters) {
    Fixture f(false);
    // Cleared here so that the last check sees an unset value passed on to the opener.
    f.session->params.trust_host_key.reset();
    EXPECT_TRUE(remote_list_blocking(f.session, "/", f.open));
    ASSERT_EQ(f.script->opened_with.size(), 1u);
    EXPECT_EQ(f.script->opened_with[0].password, "secret");
    EXPECT_FALSE(f.script->opened_with[0].trust_host_key);
}

// Paths go through untrimmed: the two spaces in the first log entry are the separator and the
// path's own leading space. The flag picks between removing a tree and deleting one file.
TEST(RemoteCommands, EachRunsItsOperationWithTheArgumentsAsGiven) {
    Fixture f(true);
    EXPECT_TRUE(remote_delete_blocking(f.session, " /dir ", true, f.open));
    EXPECT_TRUE(remote_delete_blocking(f.session, "/file", false, f.open));
    EXPECT_TRUE(remote_rename_blocking(f.session, "/a b", "/c", f.open));
    EXPECT_TRUE(remote_mkdir_blocking(f.session, "new", f.open));
    EXPECT_EQ(f.script->take_log(),
              (Log{"remove_tree#1  /dir ", "delete_file#1 /file", "rename#1 /a b /c", "mkdir#1 new"}));
}

TEST(RemoteCommands, DeleteKeepsItsChoiceOnTheRetry) {
    for (bool is_dir : {true, false}) {
        Fixture f(true);
        f.script->op_errors = {"reset"};
        f.script->alive_answers = {false};
        EXPECT_TRUE(remote_delete_blocking(f.session, "/p", is_dir, f.open));
        std::string op = is_dir ? "remove_tree" : "delete_file";
        EXPECT_EQ(f.script->take_log(), (Log{op + "#1 /p", "alive#1", "open", "drop#1", op + "#2 /p"}));
    }
}

// An exception leaving the operation poisons the session's lock, unlike an error that is returned,
// after which the session stays usable. Two commands follow because the first refusal must not
// clear the poison.
TEST(WithConnection, AnOperationThatThrowsPoisonsTheSessionForGood) {
    Fixture f(true);
    EXPECT_THROW(with_connection(*f.session, f.open,
                                 [](Remote&) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    f.script->take_log();
    for (int i = 0; i < 2; ++i) {
        auto result = remote_list_blocking(f.session, "/", f.open);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(f.script->take_log().empty());  // no traffic at all
}

TEST(WithConnection, CommandsOnOneSessionRunOneAtATime) {
    Fixture f(true);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    f.script->during_op = [&] {
        int now = ++inside;
        int seen = most.load();
        // Raises the recorded peak without ever lowering it. A failed exchange reloads seen, so
        // the loop ends as soon as another thread has stored a value at least as high as now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Keeps each operation open long enough for the other threads to overlap with it if the
        // lock let them in.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(remote_list_blocking(f.session, "/", f.open)); });
    // The threads use the fixture and counters by reference, so they must end before the peak is
    // read and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
}

// A listing the page gave up while it waited its turn (behind a slow command) is of no
// use any more: it fails at once, without a word to the server, and the connection stays.
// Only the listings asked for before the give-up are ended.
TEST(WithConnection, AListingGivenUpBeforeItsTurnFailsWithoutTouchingTheConnection) {
    Fixture f(true);
    AppState state;
    (*state.sessions.lock())->emplace("s1", f.session);
    // The flag is fetched before the give-up, which is what ends this listing; the one fetched
    // afterwards for "/b" still runs.
    auto given_up = listing_flag(*f.session).value();
    ASSERT_TRUE(abandon_listings(state, "s1"));
    auto result = remote_list_blocking(f.session, "/a", f.open, given_up);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cancelled");
    EXPECT_TRUE(remote_list_blocking(f.session, "/b", f.open, listing_flag(*f.session).value()));
    EXPECT_EQ(f.script->take_log(), (Log{"list#1 /b"}));
    EXPECT_EQ(f.conn_id(), 1);
}

// Ids match exactly, so a different case or a trailing space finds nothing, and the answer is the
// stored session itself, not a copy. With the map poisoned, even the id that is present gives the
// lock's error.
TEST(FindSession, AnswersTheSharedSessionOrNotConnected) {
    AppState state;
    auto session = std::make_shared<Session>();
    (*state.sessions.lock())->emplace("s1", session);
    auto found = find_session(state, "s1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->get(), session.get());
    for (const char* id : {"s2", "S1", "s1 ", ""}) EXPECT_EQ(find_session(state, id).error(), "Not connected");

    state.sessions.poison();
    EXPECT_EQ(find_session(state, "s1").error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tarrow::testing
