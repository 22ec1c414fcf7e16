/*
 * Sends commands by name with JSON argument texts to an App and checks whether they are handled,
 * what they answer and on which thread. The invoke helper collects the handled flag and the reply;
 * handle_invoke is called directly where the moment or the thread of the reply matters. Each test
 * builds its own FakeShell and App, so locks, flags and the id counter start fresh. The fake shell
 * starts without a home or data folder, which is why some well-formed calls answer "unknown path".
 */
#include <gtest/gtest.h>

#include <set>

#include <thread>

#include "lib/commands/handle_invoke.hpp"
#include "test_support.hpp"

namespace tarrow {
namespace {

using testing::FakeShell;
using testing::invoke;

// Kept by hand: a command missing from this list is not covered by the test that loops over it.
const char* const kAll[] = {"connect",    "disconnect", "remote_list", "remote_mkdir", "remote_delete", "remote_rename",
                            "local_home", "local_list", "local_mkdir", "local_delete", "local_rename",  "local_join",
                            "load_sites", "save_sites", "set_site_password", "has_site_password", "enqueue_transfer",
                            "cancel_transfer"};

TEST(HandleInvoke, NearMissNamesAreNotHandledAndLeaveTheReplyUntouched) {
    FakeShell shell;
    App app(shell);
    // Apart from the empty one, the names differ from local_join by case, separator or one
    // character; matching has to be exact.
    for (const char* name : {"Local_join", "LOCAL_JOIN", "local-join", "local_joi", "local_joinx", " local_join", ""}) {
        bool replied = false;
        EXPECT_FALSE(handle_invoke(app.commands(), InvokeRequest{name, "{}", [&](Result<ReplyValue>) { replied = true; }})) << name;
        EXPECT_FALSE(replied) << name;
    }
    // The length 11 keeps the NUL after the 10 characters. A comparison that stops at the NUL
    // would take this for local_join.
    std::string with_nul("local_join\0", 11);
    EXPECT_FALSE(handle_invoke(app.commands(), InvokeRequest{with_nul, "{}", [](Result<ReplyValue>) {}}));
}

TEST(HandleInvoke, EveryCommandIsHandledAndAnsweredOnce) {
    FakeShell shell;
    App app(shell);
    std::set<std::string> on_main_thread;
    for (const char* name : kAll) {
        // Where a command needs keys, {} makes it fail in decoding, and that error counts as its
        // reply.
        auto got = invoke(app, name, "{}");
        EXPECT_TRUE(got.handled) << name;
        ASSERT_TRUE(got.reply.has_value()) << name;
        if (is_inline_command(name)) on_main_thread.insert(name);
    }
    // The synchronous commands: local and quick. The site commands answer in call order
    // from the site lane: a Secret Service may wait on its user for as long as it likes.
    EXPECT_EQ(on_main_thread, (std::set<std::string>{"local_home", "local_join", "enqueue_transfer", "cancel_transfer"}));
}

TEST(HandleInvoke, InlineCommandsAnswerBeforeReturningOnTheCallingThread) {
    FakeShell shell;
    App app(shell);
    for (const char* name : {"local_join", "cancel_transfer", "local_home"}) {
        std::thread::id replied_on;
        bool replied = false;
        std::string args = std::string(name) == "local_join" ? R"({"dir":"/Users/a","name":"b"})" : R"({"id":3})";
        ASSERT_TRUE(handle_invoke(app.commands(), InvokeRequest{name, args, [&](Result<ReplyValue>) {
                                                         replied = true;
                                                         replied_on = std::this_thread::get_id();
                                                     }}));
        // Checked right after the return with no waiting, so a reply sent later from another
        // thread would fail here.
        EXPECT_TRUE(replied) << name;
        EXPECT_EQ(replied_on, std::this_thread::get_id()) << name;
    }
}

TEST(HandleInvoke, CommandsDecodeTheirArgumentsBeforeTheyRun) {
    FakeShell shell;
    App app(shell);
    struct Case {
        const char* cmd;
        const char* args;
        const char* error;
    };
    // The rows that decode get as far as the command's own answer, such as Not connected.
    // remote_list without a path names the missing key although s1 does not exist either, so
    // decoding comes before the session lookup.
    const Case cases[] = {
        {"connect", R"({"params":{"host":"h","port":21}})", "unknown path"},  // no data folder for known_hosts
        {"connect", R"({"params":{"host":"h","port":70000}})",
         "invalid args `params` for command `connect`: invalid value: integer `70000`, expected u16"},
        {"disconnect", R"({"sessionId":"s1"})", ""},  // an unknown session is already gone
        {"remote_list", R"({"sessionId":"s1","path":"/"})", "Not connected"},
        {"enqueue_transfer", R"({"sessionId":"s1","direction":"upload","localPath":"a","remotePath":"b","isDir":false})",
         "Not connected"},
        {"remote_list", R"({"sessionId":"s1"})", "command remote_list missing required key path"},
        {"remote_delete", R"({"sessionId":"s1","path":"/x","isDir":"no"})",
         "invalid args `isDir` for command `remote_delete`: invalid type: string \"no\", expected a boolean"},
        {"enqueue_transfer", R"({"sessionId":"s1","direction":"up","localPath":"a","remotePath":"b","isDir":false})",
         "invalid args `direction` for command `enqueue_transfer`: unknown variant `up`, expected `upload` or `download`"},
    };
    for (const auto& c : cases) {
        auto got = invoke(app, c.cmd, c.args);
        EXPECT_EQ(testing::error_of(got), c.error) << c.cmd << " " << c.args;
    }
    EXPECT_EQ(app.state().next_id.load(), 0u);  // nothing drew a number
}

// Id 99 has no flag and still answers null, like a known id, and cancelling 2 twice is the same as
// once. The entry stays in the map after a cancel, as the size of 1 shows.
TEST(HandleInvoke, CancelTransferSetsOnlyAKnownFlag) {
    FakeShell shell;
    App app(shell);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (*app.state().cancel_flags.lock())->emplace(2, flag);
    for (const char* args : {R"({"id":99})", R"({"id":2})", R"({"id":2})"}) {
        auto got = invoke(app, "cancel_transfer", args);
        ASSERT_TRUE(got.reply && *got.reply) << args;
        EXPECT_TRUE((*got.reply)->is_null());
    }
    EXPECT_TRUE(flag->load());
    EXPECT_EQ((*app.state().cancel_flags.lock())->size(), 1u);
    EXPECT_EQ(testing::error_of(invoke(app, "cancel_transfer", R"({"id":-1})")),
              "invalid args `id` for command `cancel_transfer`: invalid value: integer `-1`, expected u64");
}

TEST(HandleInvoke, CancelTransferOnABrokenLockSaysSoAndOtherCommandsGoOn) {
    FakeShell shell;
    App app(shell);
    try {
        // The exception destroys the guard while the stack unwinds, and that marks the lock as
        // poisoned. The catch below only ends the throw.
        auto guard = app.state().cancel_flags.lock();
        throw std::runtime_error("fail inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(testing::error_of(invoke(app, "cancel_transfer", R"({"id":1})")), "poisoned lock: another task failed inside");
    EXPECT_EQ(testing::error_of(invoke(app, "local_join", R"({"dir":"a","name":"b"})")), "");
}

TEST(HandleInvoke, LocalHomeAndLocalJoin) {
    FakeShell shell;
    App app(shell);
    EXPECT_EQ(testing::error_of(invoke(app, "local_home", "{}")), "unknown path");
    shell.home = std::string("/home/\xff" "x");
    auto home = invoke(app, "local_home", "{}");
    ASSERT_TRUE(home.reply && *home.reply);
    // The byte 0xFF is not valid UTF-8, so the answer carries U+FFFD (EF BF BD) in its place.
    EXPECT_EQ(**home.reply, Json("/home/\xEF\xBF\xBDx"));

    // A typed name stays in its folder: anything that would name another folder or the
    // folder itself is refused.
    struct Case {
        std::string dir, name, joined, error;
    };
    const std::string slash = "A name cannot contain “/”";
    const std::string dots = "A name cannot be “.” or “..”";
    // Only the exact names . and .. are refused, so ..b and a spaced .. pass. The separator is
    // added when dir needs one: /a gets it, / and /a/ already end in it, and an empty dir leaves
    // the bare name. The NUL row gives its length, 3, because a plain literal would end at x.
    const Case cases[] = {
        {"/Users/a", "b", "/Users/a/b", ""},
        {"/", "b", "/b", ""},
        {"", "b", "b", ""},
        {"/a/", "..b", "/a/..b", ""},
        {"/a", " .. ", "/a/ .. ", ""},
        {"/a", "/tmp", "", slash},
        {"/a", "../moved-out", "", slash},
        {"/a", "sub/x", "", slash},
        {"/a", "x/", "", slash},
        {"/a", "..", "", dots},
        {"/a", ".", "", dots},
        {"/a/", "", "", "A name cannot be empty"},
        {"/a", "", "", "A name cannot be empty"},
        {"/a", std::string("x\0y", 3), "", "A name cannot contain a NUL character"},
    };
    for (const auto& c : cases) {
        // dump() escapes the NUL, so it reaches the command inside valid JSON text.
        auto got = invoke(app, "local_join", Json{{"dir", c.dir}, {"name", c.name}}.dump());
        ASSERT_TRUE(got.reply) << c.dir << " + " << c.name;
        EXPECT_EQ(testing::error_of(got), c.error) << c.dir << " + " << c.name;
        if (c.error.empty() && *got.reply) {
            EXPECT_EQ(**got.reply, Json(c.joined));
        }
    }
}

}  // namespace
}  // namespace tarrow
