// The page's command client and the native command table name the same commands and
// send and read the same argument keys. The page's side is read from its source (each
// method is one `call("name", { key, ... })`); the native side from the table, whose
// decoders are walked key by key without running a command.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/commands/handle_invoke.hpp"

namespace tarrow {
namespace {

using Keys = std::set<std::string>;

// name -> argument keys, as ui/src/commands.ts calls them.
std::map<std::string, Keys> page_commands() {
    std::ifstream in(TARROW_PAGE_COMMANDS);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    std::map<std::string, Keys> out;
    const std::regex call(R"re(call\(\s*"([a-z_]+)"\s*,\s*\{([^}]*)\})re");
    // A property's name: first in the object or after a comma (`key` or `key: value`).
    const std::regex key(R"re((?:^|,)\s*([A-Za-z_]\w*))re");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
        Keys& keys = out[(*it)[1]];
        const std::string body = (*it)[2];
        for (auto k = std::sregex_iterator(body.begin(), body.end(), key); k != std::sregex_iterator(); ++k)
            keys.insert((*k)[1]);
    }
    return out;
}

// The keys a command's decoder reads: starting from no arguments, each refusal names the
// next key missing, or a value of the wrong kind; the walk stops once every key decodes.
// The result is empty when some key takes none of the sample values.
std::optional<Keys> native_keys(const std::string& name) {
    const char* const samples[] = {R"("text")", "false", "1", R"("upload")",
                                   R"({"protocol":"sftp","host":"h","port":22})", "[]"};
    const std::string missing = "command " + name + " missing required key ";
    const std::regex invalid("invalid args `([^`]*)` for command `" + name + "`: .*");
    nlohmann::json args = nlohmann::json::object();
    std::map<std::string, std::size_t> tried;
    Keys keys;
    for (;;) {
        Status decoded = decode_command_args(name, args.dump());
        if (decoded) return keys;
        std::string key;
        std::smatch m;
        if (decoded.error().starts_with(missing)) {
            key = decoded.error().substr(missing.size());
            keys.insert(key);
            tried[key] = 0;
        } else if (std::regex_match(decoded.error(), m, invalid)) {
            key = m[1];
            if (++tried[key] == std::size(samples)) return std::nullopt;
        } else {
            ADD_FAILURE() << name << ": " << decoded.error();
            return std::nullopt;
        }
        args[key] = nlohmann::json::parse(samples[tried[key]]);
    }
}

TEST(CommandContract, ThePageCallsEveryCommandByItsNameWithTheKeysItReads) {
    const auto page = page_commands();
    ASSERT_FALSE(page.empty()) << "no call(...) found in " << TARROW_PAGE_COMMANDS;
    std::set<std::string> native;
    for (std::string_view name : command_names()) native.insert(std::string(name));
    std::set<std::string> called;
    for (const auto& [name, keys] : page) called.insert(name);
    EXPECT_EQ(called, native) << "the page's command client and the command table name different commands";
    for (const auto& [name, keys] : page) {
        if (!native.contains(name)) continue;
        auto read = native_keys(name);
        ASSERT_TRUE(read) << name << ": a key takes none of the sample values; add one to the walk";
        EXPECT_EQ(*read, keys) << name << ": the page sends other keys than the command reads";
    }
}

// The walk itself: a refused name and a key the page would leave out show up.
TEST(CommandContract, TheWalkSeesWhatTheDecoderReads) {
    EXPECT_EQ(native_keys("enqueue_transfer"), (Keys{"sessionId", "direction", "localPath", "remotePath", "isDir"}));
    EXPECT_EQ(native_keys("local_home"), Keys{});
    EXPECT_FALSE(decode_command_args("no_such_command", "{}"));
}

}  // namespace
}  // namespace tarrow
