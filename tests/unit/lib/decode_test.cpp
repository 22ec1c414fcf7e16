// Argument and file decoding texts, as tables of input and expected answer.
#include <gtest/gtest.h>

#include "lib/commands/command_args.hpp"
#include "json/json_decode.hpp"
#include "lib/sites/site_store.hpp"

namespace tarrow {
namespace {

// One row of a decoding test: the command name and its argument text, the key to read, and the
// type, which picks the accessor decode_one calls. The strings are plain pointers, so whatever
// args points to must live until the row is decoded.
struct ArgCase {
    const char* cmd;
    const char* args;
    const char* key;
    enum { text, u64, boolean, direction, params } type;
    const char* error;  // "" for success
};

// Parses the arguments, reads one key with the accessor for the row's type and turns the value
// into text, so that all types can share a table. An error from the parse or from the accessor
// comes back unchanged.
Result<std::string> decode_one(const ArgCase& c) {
    auto args = CommandArgs::parse(c.cmd, c.args);
    if (!args) return fail(args.error());
    switch (c.type) {
        case ArgCase::text: return args->text(c.key);
        case ArgCase::u64: {
            auto v = TRY(args->u64(c.key));
            return std::to_string(v);
        }
        case ArgCase::boolean: {
            auto v = TRY(args->boolean(c.key));
            return std::string(v ? "true" : "false");
        }
        case ArgCase::direction: {
            auto v = TRY(args->direction(c.key));
            return std::string(v == TransferDirection::upload ? "upload" : "download");
        }
        // Writes the whole struct on one line, so a single comparison covers its fields. Absent
        // optional fields show as "-", which tells them from empty strings: user= is an empty
        // user, key=- no key at all.
        case ArgCase::params: {
            auto p = TRY(args->conn_params(c.key));
            return std::string(protocol_text(p.protocol)) + " " + p.host + ":" + std::to_string(p.port) + " user=" + p.user +
                   " pass=" + p.password + " key=" + p.key_path.value_or("-") + " trust=" + p.trust_host_key.value_or("-") +
                   " site=" + p.site_id.value_or("-") + " invalid=" + (p.accept_invalid_certs ? "1" : "0") +
                   " passive=" + (p.passive ? "1" : "0");
        }
    }
    return fail("?");
}

// Success rows check only that decoding works; error rows pin the full text. A number of the right
// kind but out of range is an invalid value (-1 for u64), another kind is an invalid type (1.5 for
// u64).
TEST(ArgumentDecoding, TextsForMissingAndMalformedArguments) {
    // 18446744073709551615 is 2^64 - 1, the largest u64, and must pass. 2.0 and 1e3 are refused
    // although they are whole, because a point or an exponent makes them floating point; 1e3 is
    // shown as 1000.0. A direction is a string or a map with exactly one key, and its case counts.
    // An empty argument text acts like {}: the key is missing. The last text ends after 8
    // characters, hence column 8.
    const ArgCase cases[] = {
        {"local_list", R"({"path":"/tmp"})", "path", ArgCase::text, ""},
        {"local_list", R"({"path":"/tmp","sessionId":"s1"})", "path", ArgCase::text, ""},  // extra keys ignored
        {"local_list", R"({})", "path", ArgCase::text, "command local_list missing required key path"},
        {"local_list", "", "path", ArgCase::text, "command local_list missing required key path"},
        {"local_list", R"({"path":null})", "path", ArgCase::text,
         "invalid args `path` for command `local_list`: invalid type: null, expected a string"},
        {"local_list", R"({"path":5})", "path", ArgCase::text,
         "invalid args `path` for command `local_list`: invalid type: integer `5`, expected a string"},
        {"local_list", R"({"path":["a"]})", "path", ArgCase::text,
         "invalid args `path` for command `local_list`: invalid type: sequence, expected a string"},
        {"local_list", R"({"path":{}})", "path", ArgCase::text,
         "invalid args `path` for command `local_list`: invalid type: map, expected a string"},
        {"cancel_transfer", R"({"id":18446744073709551615})", "id", ArgCase::u64, ""},
        {"cancel_transfer", R"({"id":-1})", "id", ArgCase::u64,
         "invalid args `id` for command `cancel_transfer`: invalid value: integer `-1`, expected u64"},
        {"cancel_transfer", R"({"id":1.5})", "id", ArgCase::u64,
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `1.5`, expected u64"},
        {"cancel_transfer", R"({"id":2.0})", "id", ArgCase::u64,
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `2.0`, expected u64"},
        {"cancel_transfer", R"({"id":1e3})", "id", ArgCase::u64,
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `1000.0`, expected u64"},
        {"cancel_transfer", R"({"id":"x"})", "id", ArgCase::u64,
         "invalid args `id` for command `cancel_transfer`: invalid type: string \"x\", expected u64"},
        {"cancel_transfer", R"({"id":true})", "id", ArgCase::u64,
         "invalid args `id` for command `cancel_transfer`: invalid type: boolean `true`, expected u64"},
        {"remote_delete", R"({"isDir":1})", "isDir", ArgCase::boolean,
         "invalid args `isDir` for command `remote_delete`: invalid type: integer `1`, expected a boolean"},
        {"enqueue_transfer", R"({"direction":"download"})", "direction", ArgCase::direction, ""},
        {"enqueue_transfer", R"({"direction":{"upload":null}})", "direction", ArgCase::direction, ""},
        {"enqueue_transfer", R"({"direction":"up"})", "direction", ArgCase::direction,
         "invalid args `direction` for command `enqueue_transfer`: unknown variant `up`, expected `upload` or `download`"},
        {"enqueue_transfer", R"({"direction":"Upload"})", "direction", ArgCase::direction,
         "invalid args `direction` for command `enqueue_transfer`: unknown variant `Upload`, expected `upload` or `download`"},
        {"enqueue_transfer", R"({"direction":1})", "direction", ArgCase::direction,
         "invalid args `direction` for command `enqueue_transfer`: invalid type: integer `1`, expected string or map"},
        {"enqueue_transfer", R"({"direction":{"upload":null,"download":null}})", "direction", ArgCase::direction,
         "invalid args `direction` for command `enqueue_transfer`: invalid value: map, expected map with a single key"},
        {"local_list", "{\"path\":\"a\\\"b\\u0001\"}", "path", ArgCase::text, ""},
        {"local_list", R"({"path":)", "path", ArgCase::text,
         "invalid arguments for command local_list: EOF while parsing a value at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto got = decode_one(c);
        if (*c.error) {
            // Stops the test here, because the next line reads the error and a success has none.
            ASSERT_FALSE(got) << c.args;
            EXPECT_EQ(got.error(), c.error) << c.args;
        } else {
            EXPECT_TRUE(got) << c.args << ": " << (got ? "" : got.error());
        }
    }
}

// Covers both forms of ConnParams: an object with named fields and an array with fields by
// position. Only host and port must be named in an object; the first row shows the rest at their
// defaults, among them ftp, an empty user and password, and passive on.
TEST(ArgumentDecoding, ConnParamsFormsDefaultsAndRefusals) {
    const char* prefix = "invalid args `params` for command `connect`: ";
    struct Case {
        const char* params;
        std::string expect;  // decoded summary, or the error after the prefix (starting with "!")
    };
    // keyPath, siteId and trustHostKey may be null, which equals leaving them out; null is refused
    // for protocol, host, user, password and the two flags. An array needs at least 3 values and
    // at most 10, so ["ftps","h",990] takes defaults for the last seven, while 2 or 11 values
    // fail. A port above 65535 does not fit u16. When both host and port are missing, host is
    // reported. A repeated known key is an error, a repeated unknown one is ignored.
    const Case cases[] = {
        {R"({"host":"h","port":21})", "ftp h:21 user= pass= key=- trust=- site=- invalid=0 passive=1"},
        {R"({"protocol":"sftp","host":"h","port":22,"user":"u","password":"p","keyPath":"~/k","trustHostKey":"SHA256:x","siteId":"a","acceptInvalidCerts":true,"passive":false,"name":"extra"})",
         "sftp h:22 user=u pass=p key=~/k trust=SHA256:x site=a invalid=1 passive=0"},
        {R"({"protocol":{"sftp":null},"host":"h","port":22})", "sftp h:22 user= pass= key=- trust=- site=- invalid=0 passive=1"},
        {R"({"host":"h","port":21,"keyPath":null,"siteId":null,"trustHostKey":null})",
         "ftp h:21 user= pass= key=- trust=- site=- invalid=0 passive=1"},
        {R"(["ftps","h",990])", "ftps h:990 user= pass= key=- trust=- site=- invalid=0 passive=1"},
        {R"(["ftp","h",21,"u","p",null,null,"id",true,false])", "ftp h:21 user=u pass=p key=- trust=- site=id invalid=1 passive=0"},
        {R"({"port":21})", "!missing field `host`"},
        {R"({"host":"h"})", "!missing field `port`"},
        {R"({})", "!missing field `host`"},
        {R"({"host":"h","port":70000})", "!invalid value: integer `70000`, expected u16"},
        {R"({"host":"h","port":-1})", "!invalid value: integer `-1`, expected u16"},
        {R"({"host":"h","port":"21"})", "!invalid type: string \"21\", expected u16"},
        {R"({"host":"h","port":21.5})", "!invalid type: floating point `21.5`, expected u16"},
        {R"({"host":"h","port":21,"protocol":"http"})", "!unknown variant `http`, expected one of `ftp`, `ftps`, `sftp`"},
        {R"({"host":"h","port":21,"protocol":null})", "!invalid type: null, expected string or map"},
        {R"({"host":"h","port":21,"passive":null})", "!invalid type: null, expected a boolean"},
        {R"({"host":"h","port":21,"user":null})", "!invalid type: null, expected a string"},
        {R"({"host":"h","port":21,"password":null})", "!invalid type: null, expected a string"},
        {R"({"host":"h","port":21,"acceptInvalidCerts":null})", "!invalid type: null, expected a boolean"},
        {R"({"host":null,"port":21})", "!invalid type: null, expected a string"},
        {R"({"host":"h","host":"i","port":21})", "!duplicate field `host`"},
        {R"({"host":"h","port":21,"x":1,"x":2})", "ftp h:21 user= pass= key=- trust=- site=- invalid=0 passive=1"},
        {R"(["ftp","h"])", "!invalid length 2, expected struct ConnParams with 10 elements"},
        {R"([])", "!invalid length 0, expected struct ConnParams with 10 elements"},
        {R"(["ftp","h",21,"","",null,null,null,false,true,1])", "!invalid length 11, expected fewer elements in array"},
        {R"("h:21")", "!invalid type: string \"h:21\", expected struct ConnParams"},
        {R"(null)", "!invalid type: null, expected struct ConnParams"},
    };
    for (const auto& c : cases) {
        ArgCase arg{"connect", nullptr, "params", ArgCase::params, ""};
        std::string args = std::string(R"({"params":)") + c.params + "}";
        arg.args = args.c_str();
        auto got = decode_one(arg);
        if (c.expect[0] == '!') {
            ASSERT_FALSE(got) << c.params;
            EXPECT_EQ(got.error(), prefix + c.expect.substr(1)) << c.params;
        } else {
            // The streamed message is built only when the check fails, so error() is not called on
            // a success.
            ASSERT_TRUE(got) << c.params << ": " << got.error();
            EXPECT_EQ(*got, c.expect) << c.params;
        }
    }
}

// A value quoted in an error shows its first 1,000 characters, then "…".
TEST(ArgumentDecoding, QuotedValuesAreCappedAtAThousandCharacters) {
    // Two bytes in UTF-8 but one character: it shows that the cap counts characters. 1,500 of them
    // are 3,000 bytes, and the error keeps 1,000 characters, 2,000 bytes, without cutting one in
    // half.
    const std::string e_acute = "\xc3\xa9";
    auto repeat = [](const std::string& unit, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string key, value_json, quoted;  // quoted: what the error shows between the type words
    };
    // Exactly 1,000 characters stay whole; from 1,001 on the rest is replaced by the mark. The
    // fourth value is 1,001 JSON escapes, each decoding to one newline: the cap counts the
    // newlines, and the 1,000 kept are written as \n again, so 2,000 bytes are shown. The last row
    // shows the same cap for a name in backticks.
    const Case cases[] = {
        {"id", "\"" + std::string(1000, 'x') + "\"", "string \"" + std::string(1000, 'x') + "\""},
        {"id", "\"" + std::string(1001, 'x') + "\"", "string \"" + std::string(1000, 'x') + "\u2026\""},
        {"id", "\"" + repeat(e_acute, 1500) + "\"", "string \"" + repeat(e_acute, 1000) + "\u2026\""},
        {"id", "\"" + repeat("\\n", 1001) + "\"", "string \"" + repeat("\\n", 1000) + "\u2026\""},
        {"direction", "\"" + std::string(5000, 'u') + "\"", "unknown variant `" + std::string(1000, 'u') + "\u2026`"},
    };
    for (const Case& c : cases) {
        std::string args = "{\"" + c.key + "\":" + c.value_json + "}";
        auto parsed = CommandArgs::parse("cmd", args);
        ASSERT_TRUE(parsed) << parsed.error();
        std::string error = c.key == "id" ? parsed->u64("id").error() : parsed->direction("direction").error();
        std::string expected = c.key == "id" ? "invalid args `id` for command `cmd`: invalid type: " + c.quoted + ", expected u64"
                                             : "invalid args `direction` for command `cmd`: " + c.quoted +
                                                   ", expected `upload` or `download`";
        EXPECT_EQ(error, expected);
    }
}

// The argument text is refused unread beyond 64 MiB; up to it, it is read.
TEST(ArgumentDecoding, ArgumentTextsBeyondTheLimitAreRefusedBeforeReading) {
    // The frame around the value is 11 characters, 9 before it and 2 after it, so the text comes
    // out at exactly the limit.
    std::string at_limit = "{\"path\":\"" + std::string(kJsonTextLimit - 11, 'p') + "\"}";
    ASSERT_EQ(at_limit.size(), kJsonTextLimit);
    auto read = CommandArgs::parse("local_list", at_limit);
    ASSERT_TRUE(read) << read.error().substr(0, 200);
    EXPECT_EQ(read->text("path")->size(), kJsonTextLimit - 11);

    // An unclosed row of brackets would give a syntax or depth error if it were read, so the size
    // message proves that the length is checked first.
    auto refused = CommandArgs::parse("save_sites", std::string(kJsonTextLimit + 1, '['));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid arguments for command save_sites: the argument text is larger than 64 MiB");
}

// Feeds whole site list texts through decode_text and decode_sites. Their errors end with the line
// and column the reader had reached, which the argument errors for a single key leave out.
TEST(FileDecoding, SiteListTextsCarryTheReaderPosition) {
    struct Case {
        std::string text;
        const char* error;  // "" when it reads
    };
    // The column counts the characters read so far on the line: in the row with port 70000 the
    // number ends at column 45. A line that has just begun counts as column 0. Reading stops at
    // the first problem, so the wrong type of 5 in the last row wins over the oops after it.
    // Missing fields are noticed at the closing brace, column 20 in the row that lacks name and
    // host, and name is reported first. Unknown fields such as extra are skipped, nested values
    // included.
    const Case cases[] = {
        {"[]", ""},
        {" \n[\n]\n\t", ""},
        {R"([{"id":"a","name":"n","host":"h","port":21,"extra":[1,{"x":null}]}])", ""},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[1,", "invalid type: integer `1`, expected struct Site at line 1 column 2"},
        {R"([{"id":"a","name":"n","host":"h","port":1},)", "EOF while parsing a value at line 1 column 43"},
        {"[\n", "EOF while parsing a list at line 2 column 0"},
        {"[1,]", "invalid type: integer `1`, expected struct Site at line 1 column 2"},
        {"[{},]", "missing field `id` at line 1 column 3"},
        {"[{\"id\":\"a\"},]", "missing field `name` at line 1 column 11"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[\n  {\"id\": 5}]", "invalid type: integer `5`, expected a string at line 2 column 10"},
        {"[{\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":70000}]",
         "invalid value: integer `70000`, expected u16 at line 1 column 45"},
        {"[{\"id\":\"a\",\"name\":\"n\",\"port\":1}]", "missing field `host` at line 1 column 31"},
        {"[{\"id\":\"a\",\"port\":1}]", "missing field `name` at line 1 column 20"},
        {"[{\"id\":\"a\",\"id\":\"b\"}]", "duplicate field `id` at line 1 column 15"},
        {"[{\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":1,\"user\":null}]",
         "invalid type: null, expected a string at line 1 column 53"},
        {"[{\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":1,\"protocol\":\"http\"}]",
         "unknown variant `http`, expected one of `ftp`, `ftps`, `sftp` at line 1 column 59"},
        {"[{\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":1,\"passive\":\"yes\"}]",
         "invalid type: string \"yes\", expected a boolean at line 1 column 57"},
        {"[{\"id\":\"a\" \"name\":\"n\"}]", "expected `,` or `}` at line 1 column 12"},
        {"[{\"id\"}]", "expected `:` at line 1 column 7"},
        {"[{1:2}]", "key must be a string at line 1 column 3"},
        {"[{\"id\":\"a\",}]", "trailing comma at line 1 column 12"},
        {"[{\"id\":\"a\\q\"}]", "invalid escape at line 1 column 11"},
        {"[{\"id\":\"a\n\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"[{\"id\":tru}]", "expected ident at line 1 column 11"},
        {"[{\"id\":01}]", "invalid number at line 1 column 9"},
        {"[{\"id\":\"abc", "EOF while parsing a string at line 1 column 11"},
        {"[{\"id\":5, oops", "invalid type: integer `5`, expected a string at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto got = decode_text(c.text, [](const JsonDecoder& d, const JsonNode* root) -> Decoded<void> {
            TRY_VOID(decode_sites(d, root));
            return {};
        });
        if (*c.error) {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        } else {
            EXPECT_TRUE(got) << c.text << ": " << got.error();
        }
    }
}

// The nested value sits under x, a key a site does not have, so the depth limit has to hold for
// values that are skipped too. The 100,000 brackets are never closed; the depth error shows that
// the limit was hit before the end of the text.
TEST(FileDecoding, DeepNestingIsRefusedNotACrash) {
    std::string deep = "[{\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":1,\"x\":" + std::string(100000, '[');
    auto got = decode_text(deep, [](const JsonDecoder& d, const JsonNode* root) -> Decoded<void> {
        TRY_VOID(decode_sites(d, root));
        return {};
    });
    ASSERT_FALSE(got);
    // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
    // column open.
    EXPECT_EQ(got.error().rfind("recursion limit exceeded at line 1", 0), 0u) << got.error();
}

}  // namespace
}  // namespace tarrow
