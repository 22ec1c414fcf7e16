#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <unordered_set>

#include "lib/sites/site_store.hpp"
#include "test_support.hpp"

namespace tarrow {
namespace {

using testing::FakeShell;
using testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Site site(std::string id, bool save_password = false) {
    Site s;
    s.id = std::move(id);
    s.name = "Name " + s.id;
    s.host = "example.org";
    s.port = 21;
    s.save_password = save_password;
    return s;
}

// Which sites a save forgets, one by one (as the keychain's sweep does), and which ids it keeps.
struct Recorder {
    std::vector<std::string> calls;
    std::optional<std::string> fail_on;
    std::optional<std::unordered_set<std::string>> keep;
    KeychainCleanup hook() {
        return [this](const PasswordCleanup& cleanup) -> Status {
            keep = cleanup.keep;
            for (const std::string& id : cleanup.forget) {
                calls.push_back(id);
                if (fail_on && *fail_on == id) return fail("Could not remove the saved password from the system keychain: denied");
            }
            return {};
        };
    }
};

class SiteStore : public ::testing::Test {
protected:
    TempDir home;
    std::filesystem::path data = home.path() / ".local/share/dev.tarrow.tarrowftp";
    std::filesystem::path file = data / "sites.json";
    FakeShell shell;
    void SetUp() override {
        shell.home = home.path();
        shell.data = data;
    }
};

TEST_F(SiteStore, MissingFileIsAnEmptyListAndTheFirstSaveCreatesTheFolder) {
    auto loaded = load_sites(shell);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    ASSERT_TRUE(save_sites(shell, {}, nullptr));
    EXPECT_EQ(read_text(file), "[]");
    EXPECT_FALSE(std::filesystem::exists(data / "sites.json.tmp"));

    // Each save puts a new file in place (written aside, then renamed over the old one).
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(save_sites(shell, {site("a")}, nullptr));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_FALSE(std::filesystem::exists(data / "sites.json.tmp"));
}

TEST_F(SiteStore, WritesTwelveKeysInOrderWithTwoSpaceIndentAndReadsThemBack) {
    Site full = site("a", true);
    full.user = "u\"q";
    full.protocol = Protocol::sftp;
    full.key_path = "~/.ssh/id_ed25519";
    full.accept_invalid_certs = true;
    full.passive = false;
    full.remote_dir = "/srv";
    full.local_dir = "/home/x\n\x01\xC3\xA9";
    Site plain = site("b");
    ASSERT_TRUE(save_sites(shell, {full, plain}, nullptr));
    EXPECT_EQ(read_text(file),
              "[\n"
              "  {\n"
              "    \"id\": \"a\",\n"
              "    \"name\": \"Name a\",\n"
              "    \"host\": \"example.org\",\n"
              "    \"port\": 21,\n"
              "    \"user\": \"u\\\"q\",\n"
              "    \"protocol\": \"sftp\",\n"
              "    \"keyPath\": \"~/.ssh/id_ed25519\",\n"
              "    \"acceptInvalidCerts\": true,\n"
              "    \"passive\": false,\n"
              "    \"remoteDir\": \"/srv\",\n"
              "    \"localDir\": \"/home/x\\n\\u0001\xC3\xA9\",\n"
              "    \"savePassword\": true\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"b\",\n"
              "    \"name\": \"Name b\",\n"
              "    \"host\": \"example.org\",\n"
              "    \"port\": 21,\n"
              "    \"user\": \"\",\n"
              "    \"protocol\": \"ftp\",\n"
              "    \"keyPath\": null,\n"
              "    \"acceptInvalidCerts\": false,\n"
              "    \"passive\": true,\n"
              "    \"remoteDir\": null,\n"
              "    \"localDir\": null,\n"
              "    \"savePassword\": false\n"
              "  }\n"
              "]");
    auto loaded = load_sites(shell);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0], full);
    EXPECT_EQ((*loaded)[1], plain);
}

TEST_F(SiteStore, ReadingDefaultsAndDroppedExtraKeys) {
    std::filesystem::create_directories(data);
    write_text(file, R"([{"port":22,"host":"h","name":"n","id":"x","keyPath":null,"extra":{"a":[1,2]},"password":"never"}])");
    auto loaded = load_sites(shell);
    ASSERT_TRUE(loaded) << loaded.error();
    Site want;
    want.id = "x";
    want.name = "n";
    want.host = "h";
    want.port = 22;
    EXPECT_EQ(loaded->at(0), want);
    EXPECT_TRUE(want.passive);
    ASSERT_TRUE(save_sites(shell, *loaded, nullptr));
    std::string text = read_text(file);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("never"), std::string::npos);  // a password never reaches the file
}

TEST_F(SiteStore, BadFilesGiveTheirTextsAndAFailedLoadRewritesNothing) {
    std::filesystem::create_directories(data);
    struct Case {
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"not json", "expected ident at line 1 column 2"},
        {"{\"id\":\"a\"}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[{\"id\":\"a\",\"id\":\"a\"}]", "duplicate field `id` at line 1 column 15"},
        {"[{\"name\":\"n\",\"host\":\"h\",\"port\":1}]", "missing field `id` at line 1 column 33"},
        {"[{\"id\":\"a\",\"name\":\"n\",\"host\":\"h\",\"port\":21.5}]",
         "invalid type: floating point `21.5`, expected u16 at line 1 column 44"},
        {"[\"\xff\"]", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_text(file, c.content);
        auto loaded = load_sites(shell);
        ASSERT_FALSE(loaded) << c.content;
        EXPECT_EQ(loaded.error(), c.error) << c.content;
        EXPECT_EQ(read_text(file), c.content);
    }
}

// Reading fails (previous list empty), writing the temporary works, the rename fails.
TEST_F(SiteStore, AFolderInPlaceOfTheFileOrNoDataFolder) {
    std::filesystem::create_directories(file);
    auto loaded = load_sites(shell);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
    auto saved = save_sites(shell, {site("a")}, nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(std::filesystem::exists(data / "sites.json.tmp"));  // the temporary stays behind

    FakeShell nowhere;
    EXPECT_EQ(load_sites(nowhere).error(), "unknown path");
    EXPECT_EQ(save_sites(nowhere, {}, nullptr).error(), "unknown path");
}

TEST_F(SiteStore, AFileInPlaceOfTheDataFolderOrAboveIt) {
    std::filesystem::create_directories(data.parent_path());
    write_text(data, "not a folder");
    EXPECT_EQ(save_sites(shell, {site("a")}, nullptr).error(), data.string() + ": File exists (os error 17)");
    shell.data = data / "deeper";
    EXPECT_EQ(save_sites(shell, {site("a")}, nullptr).error(), (data / "deeper").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read_text(data), "not a folder");
}

// A file beyond the reader's limit is refused unread (a sparse file: no disk used), and
// the next save replaces it.
TEST_F(SiteStore, AnOversizedFileIsRefusedUnreadAndReplacedByTheNextSave) {
    std::filesystem::create_directories(data);
    write_text(file, "[");
    std::filesystem::resize_file(file, kJsonTextLimit + 1);
    auto loaded = load_sites(shell);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "the site list file is larger than 64 MiB");
    EXPECT_EQ(parse_sites_text(std::string(kJsonTextLimit + 1, ' ')).error(), "the site list file is larger than 64 MiB");

    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("a")}, keychain.hook()));
    EXPECT_TRUE(keychain.calls.empty());
    EXPECT_EQ(load_sites(shell)->at(0).id, "a");
}

// Nothing of a damaged file is forgotten by name; what the new list holds is all that is
// kept, so items of the sites it held go as orphans.
TEST_F(SiteStore, ADamagedFileNeverBlocksSavingAndOnlyTheNewListIsKept) {
    std::filesystem::create_directories(data);
    write_text(file, "[{\"id\":\"a\"");
    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("b")}, keychain.hook()));
    EXPECT_TRUE(keychain.calls.empty());
    EXPECT_EQ(keychain.keep, (std::unordered_set<std::string>{"b"}));
    EXPECT_EQ(load_sites(shell)->at(0).id, "b");
}

TEST_F(SiteStore, KeychainCleanupForSitesThatNoLongerKeepTheirPassword) {
    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("keep", true), site("off", true), site("gone", true), site("never"), site("dup", true)},
                           keychain.hook()));
    EXPECT_TRUE(keychain.calls.empty());  // nothing before: nothing to clean

    ASSERT_TRUE(save_sites(shell, {site("keep", true), site("off"), site("never"), site("dup"), site("dup", true), site("new")},
                           keychain.hook()));
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"off", "gone", "never"}));
    // A site new to the list keeps whatever is stored for it; every other id is an orphan.
    EXPECT_EQ(keychain.keep, (std::unordered_set<std::string>{"keep", "dup", "new"}));
    EXPECT_TRUE(save_sites(shell, {}, keychain.hook()));
    EXPECT_EQ(keychain.keep, (std::unordered_set<std::string>{}));
}

// A long list, the new one in reverse order: the same sites are cleaned up, in the
// previous list's order.
TEST_F(SiteStore, KeychainCleanupOverManySites) {
    const int n = 6000;
    std::vector<Site> before;
    for (int i = 0; i < n; ++i) before.push_back(site("s" + std::to_string(i), true));
    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, before, keychain.hook()));

    std::vector<Site> after;
    std::vector<std::string> expected;
    for (int i = n - 1; i >= 0; --i) {
        std::string id = "s" + std::to_string(i);
        if (i % 3 == 0) continue;                      // left out
        after.push_back(site(id, i % 3 == 1));         // kept, or kept without its password
        if (i % 5 == 0) after.push_back(site(id, true));  // a second copy that keeps it
    }
    for (int i = 0; i < n; ++i)
        if (i % 3 == 0 || (i % 3 == 2 && i % 5 != 0)) expected.push_back("s" + std::to_string(i));
    ASSERT_TRUE(save_sites(shell, after, keychain.hook()));
    EXPECT_EQ(keychain.calls, expected);
    EXPECT_EQ(load_sites(shell)->size(), after.size());
}

TEST_F(SiteStore, AKeychainFailureStopsTheCleanupAfterTheFileIsReplaced) {
    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("a", true), site("b", true), site("c", true)}, keychain.hook()));
    keychain.fail_on = "b";
    auto saved = save_sites(shell, {}, keychain.hook());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not remove the saved password from the system keychain: denied");
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(load_sites(shell)->empty());
}

TEST_F(SiteStore, AFailedTemporaryWriteKeepsTheOldFile) {
    ASSERT_TRUE(save_sites(shell, {site("old")}, nullptr));
    std::string before = read_text(file);
    // A folder in the temporary's place makes writing it fail; the old file stays.
    std::filesystem::create_directories(data / "sites.json.tmp");
    auto saved = save_sites(shell, {site("new")}, nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(sites_tmp_path("/x/sites.json"), std::filesystem::path("/x/sites.json.tmp"));
}

TEST_F(SiteStore, SaveSitesCommandRefusesBadArgumentsAndLeavesTheFileAlone) {
    App app(shell);
    app.keychain_cleanup = nullptr;  // no secret service in unit tests
    ASSERT_TRUE(save_sites(shell, {site("a")}, nullptr));
    std::string before = read_text(file);
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({})", "command save_sites missing required key sites"},
        {R"({"sites":{}})", "invalid args `sites` for command `save_sites`: invalid type: map, expected a sequence"},
        {R"({"sites":[{"id":"b","name":"n","host":"h","port":70000}]})",
         "invalid args `sites` for command `save_sites`: invalid value: integer `70000`, expected u16"},
        {R"({"sites":[{"id":"b","name":"n","host":"h","port":-1}]})",
         "invalid args `sites` for command `save_sites`: invalid value: integer `-1`, expected u16"},
        {R"({"sites":[{"id":"b","name":"n","port":1}]})",
         "invalid args `sites` for command `save_sites`: missing field `host`"},
        {R"({"sites":[["b","n","h",1]]})",
         "invalid args `sites` for command `save_sites`: invalid type: sequence, expected struct Site"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::error_of(testing::invoke(app, "save_sites", c.args)), c.error) << c.args;
        EXPECT_EQ(read_text(file), before);
    }
    auto ok = testing::invoke(app, "save_sites", R"({"sites":[{"id":"z","name":"n","host":"h","port":1}]})");
    ASSERT_TRUE(ok.reply && *ok.reply);
    auto loaded = testing::invoke(app, "load_sites", "{}");
    ASSERT_TRUE(loaded.reply && *loaded.reply);
    EXPECT_EQ((**loaded.reply).dump(),
              R"([{"id":"z","name":"n","host":"h","port":1,"user":"","protocol":"ftp","keyPath":null,"acceptInvalidCerts":false,"passive":true,"remoteDir":null,"localDir":null,"savePassword":false}])");
}

// Saves handed in back to back, while the first is still in its keychain clean-up, wait
// their turn: the second reads the list the first wrote (so it cleans nothing up again),
// the first's clean-up is over before the second touches anything, the file ends as the
// second, and a load issued meanwhile answers after both.
TEST_F(SiteStore, SavesIssuedBackToBackAreAppliedInCallOrder) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(save_sites(shell, {site("a", true), site("b", true)}, nullptr));
    const std::vector<Site> first = {};                               // a and b leave
    const std::vector<Site> second = {site("b", true), site("c")};    // b back, its password set again

    std::mutex mutex;
    std::vector<std::string> events;  // clean-ups and replies, as they happen
    auto note = [&](std::string what) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(what));
    };
    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    bool holding = true;  // touched on the site lane only
    int saves = 0;
    App app(shell);
    app.keychain_cleanup = [&] {
        int n = ++saves;
        return KeychainCleanup([&, n](const PasswordCleanup& cleanup) -> Status {
            if (std::exchange(holding, false)) {
                held.set_value();
                released.wait_for(20s);  // bounded: an inline save would never be released
            }
            for (const std::string& id : cleanup.forget) note(std::to_string(n) + " forgets " + id);
            return {};
        });
    };
    auto issue = [&](const std::string& cmd, const std::string& args, const std::string& label) {
        auto reply = std::make_shared<std::promise<Result<Json>>>();
        auto answered = reply->get_future();
        EXPECT_TRUE(handle_invoke(app, InvokeRequest{cmd, args, [&note, reply, label](Result<ReplyValue> r) {
                                                         note("reply " + label);
                                                         reply->set_value(testing::as_json(std::move(r)));
                                                     }}));
        return answered;
    };

    auto first_saved = issue("save_sites", Json{{"sites", sites_json(first)}}.dump(), "first");
    ASSERT_EQ(held.get_future().wait_for(20s), std::future_status::ready);
    auto second_saved = issue("save_sites", Json{{"sites", sites_json(second)}}.dump(), "second");
    auto loaded = issue("load_sites", "{}", "load");
    EXPECT_EQ(read_text(file), sites_file_text(first));  // the second waits for the first's clean-up
    release.set_value();

    for (auto* answered : {&first_saved, &second_saved, &loaded})
        ASSERT_EQ(answered->wait_for(20s), std::future_status::ready);
    auto saved = first_saved.get();
    ASSERT_TRUE(saved && saved->is_null());
    saved = second_saved.get();
    ASSERT_TRUE(saved && saved->is_null());
    auto list = loaded.get();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, sites_json(second));
    EXPECT_EQ(read_text(file), sites_file_text(second));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"1 forgets a", "1 forgets b", "reply first", "reply second", "reply load"}));
}

}  // namespace
}  // namespace tarrow
