// Bridge messages from the page, checked and routed without a window.
#include <gtest/gtest.h>

#include <optional>

#include "json/json_reader.hpp"
#include "shell/bridge_message.hpp"
#include "shell/asset_response.hpp"
#include "shell/bridge_router.hpp"
#include "shell/page_bridge_script.hpp"
#include "shell/reply_handoffs.hpp"
#include "app_context.hpp"

namespace tarrow {
namespace {

// Stands in for the launch key in these tests; 64 characters, so the cases below can vary its
// content and its length separately.
const std::string kKey(64, 'a');

TEST(BridgeMessage, BadMessagesAreRefusedWithAClearText) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Spliced into the cases that are to get past the key check, so that their error comes from
    // the field under test.
    const std::string key = "\"key\":\"" + kKey + "\"";
    const Case cases[] = {
        {"", "invalid bridge message: not JSON"},
        {"not json", "invalid bridge message: not JSON"},
        {"{\"cmd\":\"local_home\",", "invalid bridge message: not JSON"},
        {"[1,2]", "invalid bridge message: not a JSON object"},
        {"\"local_home\"", "invalid bridge message: not a JSON object"},
        {"{\"cmd\":\"local_home\",\"args\":{},\"callback\":1}", "bridge request refused: missing or wrong key"},
        {"{\"cmd\":\"local_home\",\"args\":{},\"callback\":1,\"key\":\"" + std::string(64, 'b') + "\"}",
         "bridge request refused: missing or wrong key"},
        {"{\"cmd\":\"local_home\",\"args\":{},\"callback\":1,\"key\":\"" + kKey.substr(1) + "\"}",
         "bridge request refused: missing or wrong key"},
        {"{\"cmd\":\"local_home\",\"args\":{},\"callback\":1,\"key\":\"\"}", "bridge request refused: missing or wrong key"},
        {"{\"cmd\":\"local_home\",\"args\":{},\"callback\":1,\"key\":null}", "bridge request refused: missing or wrong key"},
        {"{" + key + ",\"args\":{},\"callback\":1}", "invalid bridge message: missing field `cmd`"},
        {"{" + key + ",\"cmd\":7,\"args\":{},\"callback\":1}", "invalid bridge message: `cmd` is not a string"},
        {"{" + key + ",\"cmd\":\"local_home\",\"callback\":1}", "invalid bridge message: missing field `args`"},
        {"{" + key + ",\"cmd\":\"local_home\",\"args\":[],\"callback\":1}", "invalid bridge message: `args` is not an object"},
        {"{" + key + ",\"cmd\":\"local_home\",\"args\":{\"x\":\"\xff\"},\"callback\":1}",
         "invalid bridge message: not JSON"},
    };
    // The error text is compared whole, so rewording a message in the parser means changing it
    // here too.
    for (const Case& c : cases) {
        auto parsed = parse_bridge_message(c.text, kKey);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    // Refused unread, whatever it holds.
    auto huge = parse_bridge_message(std::string(kJsonTextLimit + 1, ' '), kKey);
    // An ASSERT rather than an EXPECT, because reading the error of a result that holds a value is
    // not valid.
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error(), "invalid bridge message: larger than 64 MiB");
}

TEST(BridgeMessage, GoodMessageKeepsNameAndArguments) {
    auto parsed = parse_bridge_message(
        "{\"cmd\":\"local_join\",\"args\":{\"dir\":\"/tmp\",\"name\":\"\\u00e9 x\",\"n\":1.5},\"callback\":12,\"key\":\"" + kKey +
            "\"}",
        kKey);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->cmd, "local_join");
    EXPECT_EQ(parsed->args_json, "{\"dir\":\"/tmp\",\"name\":\"\\u00e9 x\",\"n\":1.5}");
}

// An empty expected key matches nothing, not even an empty key, so a key that was never set cannot
// let a message in. A longer text that merely begins with the key is refused as well.
TEST(BridgeMessage, NoKeyMatchesAnEmptyExpectedKey) {
    EXPECT_FALSE(launch_key_matches("", ""));
    EXPECT_TRUE(launch_key_matches(kKey, kKey));
    EXPECT_FALSE(launch_key_matches(kKey + "a", kKey));
}

// Routes one message and records what happened to it.
struct Routed {
    // Two layers: an empty optional means no reply came, while the Result inside tells a value
    // from a refusal.
    std::optional<Result<ReplyValue>> answer;
    int answers = 0;
    std::optional<std::string> handled_command;
    std::optional<std::string> shell_operation;
};

// Runs one message through the router with stub receivers. The flags choose whether the page is
// local content, whether the handler knows the command and whether the shell has the operation.
// The context is static because the route keeps a pointer to its access rules and building it once
// is enough for all calls. The stubs write to a local by reference, so the outcome is complete
// only because routing and replying finish before the return.
Routed route(const std::string& cmd, bool local = true, bool handler_knows = true, bool shell_has = true) {
    static const AppContext ctx = build_context_once();
    Routed out;
    BridgeRoute r;
    r.access = &ctx.access;
    r.window_label = ctx.window.label;
    r.local_content = local;
    // Returning false without replying leaves the answer to the router, which is how the "not
    // available on this platform" text is reached.
    r.shell_operation = [&](const std::string& op, const Json&, const ReplyFn& reply) {
        if (!shell_has) return false;
        out.shell_operation = op;
        reply(Json("shell"));
        return true;
    };
    // The same agreement as for the shell: false means the command is unknown and no reply was
    // sent from here.
    r.command_handler = [&](InvokeRequest request) {
        if (!handler_knows) return false;
        out.handled_command = request.cmd;
        // Echoes the arguments as one JSON string, not as an object, so a test can see that the
        // text arrived unchanged.
        request.reply(Json(request.args_json));
        return true;
    };
    // A second reply would overwrite the first, so the count is what reveals a message answered
    // twice.
    ReplyFn reply = [&](Result<ReplyValue> result) {
        out.answer = std::move(result);
        ++out.answers;
    };
    route_bridge_message(BridgeMessage{cmd, "{\"path\":\"/\"}"}, reply, r);
    return out;
}

TEST(BridgeRouter, CommandsGoToTheHandlerAndOperationsToTheShell) {
    Routed command = route("local_list");
    EXPECT_EQ(command.handled_command, "local_list");
    EXPECT_EQ(command.answers, 1);
    // The expected value is a JSON string holding the argument text, matching the stub's echo.
    EXPECT_EQ(std::get<Json>(command.answer->value()), Json("{\"path\":\"/\"}"));

    Routed op = route("window:set_theme");
    EXPECT_EQ(op.shell_operation, "window:set_theme");
    // The stub handler would have accepted any name, so an empty value here shows that the
    // operation never reached it.
    EXPECT_FALSE(op.handled_command.has_value());
    EXPECT_EQ(op.answers, 1);
}

TEST(BridgeRouter, RefusalsAnswerOnceWithTheirText) {
    struct Case {
        std::string cmd;
        bool local, handler_knows, shell_has;
        std::string error;
    };
    // Each row sets the flags so that one reason remains. For window:set_title the shell stub
    // would accept, so the refusal comes from the access rules; tray:new passes those rules and
    // fails only because the shell lacks it. The last two would succeed but for the page not being
    // local content.
    const Case cases[] = {
        {"Local_Home", true, false, true, "unknown command Local_Home"},
        {"local-home", true, false, true, "unknown command local-home"},
        {"window:set_title", true, true, true, "shell operation window:set_title is not allowed in window main"},
        {"window:close", true, true, true, "shell operation window:close is not allowed in window main"},
        {"tray:new", true, true, false, "shell operation tray:new is not available on this platform"},
        {"window:set_theme", false, true, true, "bridge request refused: the page is not the application's own content"},
        {"local_home", false, true, true, "bridge request refused: the page is not the application's own content"},
    };
    for (const Case& c : cases) {
        Routed r = route(c.cmd, c.local, c.handler_knows, c.shell_has);
        EXPECT_EQ(r.answers, 1) << c.cmd;
        ASSERT_TRUE(r.answer.has_value()) << c.cmd;
        // The outer check proves that a reply came, this one that it is an error; both must hold
        // before the error is read.
        ASSERT_FALSE(r.answer->has_value()) << c.cmd;
        EXPECT_EQ(r.answer->error(), c.error);
        // Rows whose stub would accept the operation show here that the refusal came before the
        // shell was called.
        EXPECT_FALSE(r.shell_operation.has_value()) << c.cmd;
    }
}

// The bridge's script comes embedded with the page, not among the files the page's origin
// serves, and gets this launch's key, the reply base and the reply marks; a script
// without a place for any of them is refused rather than injected half-filled.
TEST(PageBridgeScript, TheEmbeddedScriptGetsTheKeyTheReplyBaseAndTheMarks) {
    const AppContext ctx = build_context_once();
    auto script = decompress_asset(ctx.assets.bridge_script);
    ASSERT_TRUE(script) << script.error();
    // Compares where the compressed data lies, so a served entry that shares the bridge script's
    // data is caught under whatever key it has.
    for (const auto& [key, asset] : ctx.assets.files) EXPECT_NE(asset.brotli, ctx.assets.bridge_script.brotli) << key;

    auto filled = page_bridge_script(*script, kKey);
    ASSERT_TRUE(filled) << filled.error();
    EXPECT_NE(filled->find("\"" + kKey + "\""), std::string::npos);
    EXPECT_NE(filled->find("\"" + std::string(kReplyBase) + "\""), std::string::npos);
    // std::to_string turns the mark into its decimal number, so the script must hold a number here
    // and not a quoted character.
    EXPECT_NE(filled->find("REPLY_MARK = " + std::to_string(kReplyMark) + ";"), std::string::npos);
    EXPECT_NE(filled->find("FRAMES_MARK = " + std::to_string(kFramesMark) + ";"), std::string::npos);
    // Placeholders are written between @ signs, so none may be left over. This also means the
    // script cannot use that character anywhere else, not even in a comment.
    EXPECT_EQ(filled->find('@'), std::string::npos);

    // Each of these scripts has a place for just one of the values, so filling it in still leaves
    // others without a place.
    EXPECT_FALSE(page_bridge_script("var key = \"@KEY@\";", kKey));
    EXPECT_FALSE(page_bridge_script("var base = \"@REPLY_BASE@\";", kKey));
    // The marks cannot begin a JSON text, so no ordinary reply is taken for a token.
    for (char mark : {kReplyMark, kFramesMark}) {
        EXPECT_LT(static_cast<unsigned char>(mark), 0x20);
        // JSON allows tab, line feed and carriage return as leading whitespace, so these three
        // control characters are ruled out as marks too.
        EXPECT_TRUE(mark != '\t' && mark != '\n' && mark != '\r');
    }
    // With equal marks the page could not tell the two kinds of token apart.
    EXPECT_NE(kReplyMark, kFramesMark);
}

}  // namespace
}  // namespace tarrow
