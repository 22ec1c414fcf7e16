#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>

#include "lib/sites/password_record.hpp"
#include "lib/sites/site_store.hpp"
#include "lib/sites/unreadable_list.hpp"
#include "forked_writers.hpp"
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

// Which sites a save forgets, one by one (as the keychain's sweep does).
struct Recorder {
    std::vector<std::string> calls;
    std::optional<std::string> fail_on;
    KeychainCleanup hook() {
        return [this](const std::string& id) -> Status {
            calls.push_back(id);
            if (fail_on && *fail_on == id) return fail("Could not remove the saved password from the system keychain: denied");
            return {};
        };
    }
};

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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
    // The lock stays (it is the file every save locks); no temporary does.
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"sites.json", "sites.json.lock"}));

    // Each save puts a new file in place (written aside, then renamed over the old one).
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(save_sites(shell, {site("a")}, nullptr));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"sites.json", "sites.json.lock"}));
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
        // The log line of the failed load says where a save will keep the file.
        auto kept = unreadable_keep_path(file);
        ASSERT_TRUE(kept);
        EXPECT_EQ(loaded.error(), c.error + "; the next save keeps this file as " + kept->string()) << c.content;
        EXPECT_EQ(read_text(file), c.content);
    }
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"sites.json"}));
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
    // The temporary went with the failure; a folder is not "kept" beside itself.
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"sites.json", "sites.json.lock"}));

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
    auto kept = unreadable_keep_path(file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(loaded.error(), "the site list file is larger than 64 MiB; the next save keeps this file as " + kept->string());
    EXPECT_EQ(parse_sites_text(std::string(kJsonTextLimit + 1, ' ')).error(), "the site list file is larger than 64 MiB");

    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("a")}, keychain.hook()));
    EXPECT_TRUE(keychain.calls.empty());
    EXPECT_EQ(load_sites(shell)->at(0).id, "a");
    EXPECT_EQ(std::filesystem::file_size(*kept), kJsonTextLimit + 1);
}

// A list this version cannot read (a newer release's protocol, a damaged file) never
// blocks saving and is never lost: the save keeps it beside the new list, where the
// failed load said, and forgets no password by it.
TEST_F(SiteStore, ADamagedFileNeverBlocksSavingAndIsKeptBesideTheNewList) {
    std::filesystem::create_directories(data);
    const std::string newer = R"([{"id":"a","name":"n","host":"h","port":21,"protocol":"ftpx","savePassword":true}])";
    for (const std::string& content : {newer, std::string("[{\"id\":\"a\"")}) {
        SCOPED_TRACE(content);
        write_text(file, content);
        // The stamp is the file's own time, so load and save name the same place.
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
        auto loaded = load_sites(shell);
        ASSERT_FALSE(loaded);
        const std::string said = loaded.error().substr(loaded.error().find("; the next save keeps this file as ") + 35);
        const std::filesystem::path kept(said);
        EXPECT_EQ(kept.parent_path(), data);
        EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex(R"(sites\.json\.unreadable-\d{8}T\d{6}Z(-\d+)?)")))
            << kept;
        Recorder keychain;
        ASSERT_TRUE(save_sites(shell, {site("b")}, keychain.hook()));
        EXPECT_TRUE(keychain.calls.empty());
        EXPECT_EQ(load_sites(shell)->at(0).id, "b");
        EXPECT_EQ(read_text(kept), content);
        // A second save has nothing more to keep.
        ASSERT_TRUE(save_sites(shell, {site("c")}, keychain.hook()));
    }
    // Both damaged files are kept, under names of their own although their times are alike.
    std::vector<std::string> names = names_in(data);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("sites.json.unreadable-"); }), 2);
}

TEST_F(SiteStore, KeychainCleanupForSitesThatNoLongerKeepTheirPassword) {
    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("keep", true), site("off", true), site("gone", true), site("never"), site("dup", true)},
                           keychain.hook()));
    EXPECT_TRUE(keychain.calls.empty());  // nothing before: nothing to clean

    ASSERT_TRUE(save_sites(shell, {site("keep", true), site("off"), site("never"), site("dup"), site("dup", true), site("new")},
                           keychain.hook()));
    // "never" kept no password in this list: nothing of it is ours to remove.
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"off", "gone"}));
    keychain.calls.clear();
    EXPECT_TRUE(save_sites(shell, {}, keychain.hook()));
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"keep", "dup"}));
    EXPECT_FALSE(std::filesystem::exists(password_record_path(file)));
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
    // What was not removed is left to the next save, which finishes it; a site saved
    // again with its password meanwhile keeps it.
    EXPECT_EQ(read_password_record(password_record_path(file)).value(), (std::vector<std::string>{"b", "c"}));
    keychain = Recorder{};
    ASSERT_TRUE(save_sites(shell, {site("c", true)}, keychain.hook()));
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"b"}));
    EXPECT_FALSE(std::filesystem::exists(password_record_path(file)));
}

// A save cut short between the record and the keychain (the process killed there): the
// next save removes what it had let go, and nothing else.
TEST_F(SiteStore, ASaveKilledBeforeItsKeychainStepIsFinishedByTheNext) {
    ASSERT_TRUE(save_sites(shell, {site("a", true), site("b", true), site("c", true)}, nullptr));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies at the keychain step, the list already replaced.
        (void)save_sites(shell, {site("c", true)}, [](const std::string&) -> Status { _exit(7); });
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_EQ(load_sites(shell)->size(), 1u);
    EXPECT_EQ(read_password_record(password_record_path(file)).value(), (std::vector<std::string>{"a", "b"}));

    Recorder keychain;
    ASSERT_TRUE(save_sites(shell, {site("c", true), site("d")}, keychain.hook()));
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"a", "b"}));
    keychain.calls.clear();
    ASSERT_TRUE(save_sites(shell, {site("c", true), site("d")}, keychain.hook()));
    EXPECT_TRUE(keychain.calls.empty());
}

// Two data folders on one keychain, with sites of their own: a save in one removes only
// passwords its own lists let go, never the other's.
TEST_F(SiteStore, TwoDataFoldersNeverRemoveEachOthersPasswords) {
    FakeShell other;
    other.data = home.path() / "other-data";
    Recorder keychain;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(save_sites(shell, {site("a1", true), site("a2", true)}, keychain.hook()));
        ASSERT_TRUE(save_sites(other, {site("b1", true)}, keychain.hook()));
    }
    EXPECT_TRUE(keychain.calls.empty());
    ASSERT_TRUE(save_sites(shell, {site("a1", true)}, keychain.hook()));
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"a2"}));
}

// Several processes on one data folder (a second copy, a tool) saving at once: every
// save reads the list the one before it wrote, so each password let go is removed once
// and none is missed; a reader meanwhile never finds a half-written list.
TEST_F(SiteStore, SavesFromSeveralProcessesAtOnceNeitherTearNorUndoEachOther) {
    constexpr int kProcesses = 4, kSaves = 25;
    ASSERT_TRUE(save_sites(shell, {}, nullptr));
    const std::filesystem::path removed_log = home.path() / "removed";
    int torn = 0;
    bool written = test::run_forked_writers(
        kProcesses,
        [&](int p) {
            int log = ::open(removed_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            KeychainCleanup note = [log](const std::string& id) -> Status {
                std::string line = id + "\n";
                return ::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? Status{} : fail("log");
            };
            bool ok = true;
            for (int i = 0; i < kSaves; ++i)
                ok &= static_cast<bool>(save_sites(shell, {site("p" + std::to_string(p) + "-" + std::to_string(i), true)}, note));
            return ok;
        },
        [&] {
            if (!load_sites(shell)) ++torn;
        });
    EXPECT_TRUE(written);
    EXPECT_EQ(torn, 0);
    auto final_list = load_sites(shell);
    ASSERT_TRUE(final_list && final_list->size() == 1u);
    std::map<std::string, int> removed;
    std::ifstream in(removed_log);
    for (std::string id; std::getline(in, id);) ++removed[id];
    std::map<std::string, int> expected;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kSaves; ++i) expected["p" + std::to_string(p) + "-" + std::to_string(i)] = 1;
    expected.erase(final_list->front().id);
    EXPECT_EQ(removed, expected);
    EXPECT_FALSE(std::filesystem::exists(password_record_path(file)));
}

// A temporary that cannot be written (the file size limit) leaves the old list and no
// temporary behind.
TEST_F(SiteStore, AFailedTemporaryWriteKeepsTheOldFile) {
    ASSERT_TRUE(save_sites(shell, {site("old")}, nullptr));
    std::string before = read_text(file);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = save_sites(shell, {site("new")}, nullptr);
        _exit(!saved && saved.error() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"sites.json", "sites.json.lock"}));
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
        return KeychainCleanup([&, n](const std::string& id) -> Status {
            if (std::exchange(holding, false)) {
                held.set_value();
                released.wait_for(20s);  // bounded: an inline save would never be released
            }
            note(std::to_string(n) + " forgets " + id);
            return {};
        });
    };
    auto issue = [&](const std::string& cmd, const std::string& args, const std::string& label) {
        auto reply = std::make_shared<std::promise<Result<Json>>>();
        auto answered = reply->get_future();
        EXPECT_TRUE(handle_invoke(app.commands(), InvokeRequest{cmd, args, [&note, reply, label](Result<ReplyValue> r) {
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
