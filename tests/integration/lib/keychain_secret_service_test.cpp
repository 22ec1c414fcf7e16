// The keychain against a real Secret Service (gnome-keyring on a private bus started by
// the keyring fixture). Each test uses ids of its own, so parallel runs do not meet.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/sites/keychain.hpp"
#include "private_keyring.hpp"
#include "unit/lib/test_support.hpp"

namespace tarrow::testing {
namespace {

// Items as another program would write them: the same two attributes, a foreign schema.
const SecretSchema* foreign_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.example.OtherTool";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

void store_foreign(const std::string& service, const std::string& account, const std::string& bytes) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(foreign_schema(), SECRET_COLLECTION_DEFAULT, "test item", value, nullptr,
                                      &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;
}

int count_items(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GList* items = secret_service_search_sync(secrets, foreign_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    int n = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

std::string fresh_id() {
    static std::mt19937_64 rng(std::random_device{}());
    return "it-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
}

// The process talks to one bus for good (libsecret keeps its first connection), so
// the bus is chosen once; ctest runs each test in a process of its own.
bool use_bus(const std::string& address) {
    static std::string chosen;
    if (!chosen.empty() && chosen != address) return false;
    chosen = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");
    return true;
}

class SecretServiceKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        const char* address = std::getenv("TARROW_KEYRING_DBUS_ADDRESS");
        if (!address) GTEST_SKIP() << "TARROW_KEYRING_DBUS_ADDRESS not set: the keyring fixture is not running";
        if (!use_bus(address)) GTEST_SKIP() << "this process already talks to another bus: run the test alone";
    }
};

// Tests that save the site list or stop the daemon: a keyring of their own, which no
// other test sees.
class OwnSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TARROW_KEYRING_DBUS_ADDRESS"))
            GTEST_SKIP() << "TARROW_KEYRING_DBUS_ADDRESS not set: the keyring fixture is not running";
        std::string why;
        keyring_ = PrivateKeyring::start(&why);
        ASSERT_TRUE(keyring_) << why;
        if (!use_bus(keyring_->address())) GTEST_SKIP() << "this process already talks to another bus: run the test alone";
        shell_.data = home_.path() / "data";
    }
    void TearDown() override {
        if (keyring_) keyring_->resume();
    }

    // Hands a command in and answers its reply's future; the reply may come later.
    std::future<Result<Json>> issue(App& app, const std::string& cmd, const Json& args) {
        auto reply = std::make_shared<std::promise<Result<Json>>>();
        auto answered = reply->get_future();
        EXPECT_TRUE(handle_invoke(app.commands(), InvokeRequest{cmd, args.dump(), [reply](Result<ReplyValue> r) { reply->set_value(as_json(std::move(r))); }}));
        return answered;
    }

    std::unique_ptr<PrivateKeyring> keyring_;
    TempDir home_;
    FakeShell shell_;
};

TEST_F(SecretServiceKeychain, StoresReadsAndReplacesOneItemPerSite) {
    const std::string id = fresh_id();
    EXPECT_EQ(has_site_password(id).value(), false);
    EXPECT_EQ(read_site_password(id).value(), std::nullopt);

    ASSERT_TRUE(set_site_password(id, "first pw"));
    EXPECT_EQ(has_site_password(id).value(), true);
    ASSERT_TRUE(set_site_password(id, "zweites Passwört 🔑"));
    EXPECT_EQ(read_site_password(id).value(), "zweites Passwört 🔑");
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 1);

    ASSERT_TRUE(set_site_password(id, ""));  // an empty password is stored as such
    EXPECT_EQ(read_site_password(id).value(), "");
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 1);
}

TEST_F(SecretServiceKeychain, AnItemWrittenByAnotherProgramIsTheSameItem) {
    const std::string id = fresh_id();
    store_foreign("Tarrow FTP", "site:" + id, "from elsewhere");
    EXPECT_EQ(read_site_password(id).value(), "from elsewhere");
    ASSERT_TRUE(set_site_password(id, "ours"));
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 1);
    EXPECT_EQ(read_site_password(id).value(), "ours");
}

TEST_F(SecretServiceKeychain, AnEarlierServicesItemIsAnsweredAndMoved) {
    const std::string id = fresh_id();
    store_foreign("Vessa FTP", "site:" + id, "old pw");
    EXPECT_EQ(has_site_password(id).value(), true);
    EXPECT_EQ(count_items("Vessa FTP", "site:" + id), 0);
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 1);
    EXPECT_EQ(read_site_password(id).value(), "old pw");

    // With both present the current one answers and the earlier one stays.
    const std::string both = fresh_id();
    store_foreign("Vessa FTP", "site:" + both, "old");
    ASSERT_TRUE(set_site_password(both, "new"));
    EXPECT_EQ(read_site_password(both).value(), "new");
    EXPECT_EQ(count_items("Vessa FTP", "site:" + both), 1);
}

TEST_F(SecretServiceKeychain, ForgettingRemovesBothServicesItemsAndOnlyThatSites) {
    const std::string id = fresh_id();
    const std::string other = fresh_id();
    ASSERT_TRUE(set_site_password(id, "a"));
    store_foreign("Vessa FTP", "site:" + id, "b");
    ASSERT_TRUE(set_site_password(other, "keep"));
    ASSERT_TRUE(forget_site_password(id));
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 0);
    EXPECT_EQ(count_items("Vessa FTP", "site:" + id), 0);
    EXPECT_EQ(read_site_password(other).value(), "keep");
    EXPECT_TRUE(forget_site_password(id));  // nothing left is fine
    ASSERT_TRUE(forget_site_password(other));
}

TEST_F(SecretServiceKeychain, ASweepRemovesOnlyTheItemsOfTheSitesItIsGiven) {
    const std::string id = fresh_id(), earlier_only = fresh_id(), none = fresh_id(), other = fresh_id();
    ASSERT_TRUE(set_site_password(id, "a"));
    store_foreign("Vessa FTP", "site:" + id, "b");
    store_foreign("Vessa FTP", "site:" + earlier_only, "c");
    ASSERT_TRUE(set_site_password(other, "keep"));
    PasswordSweep sweep(system_keychain());
    for (const std::string& site : {id, earlier_only, none, id}) EXPECT_TRUE(sweep.forget(site)) << site;
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 0);
    EXPECT_EQ(count_items("Vessa FTP", "site:" + id), 0);
    EXPECT_EQ(count_items("Vessa FTP", "site:" + earlier_only), 0);
    EXPECT_EQ(read_site_password(other).value(), "keep");
    ASSERT_TRUE(forget_site_password(other));
}

TEST_F(SecretServiceKeychain, StoredDataThatIsNotUtf8IsRefused) {
    const std::string id = fresh_id();
    store_foreign("Tarrow FTP", "site:" + id, std::string("\xff\xfe\x00pw", 5));
    store_foreign("Vessa FTP", "site:" + id, "old");
    EXPECT_EQ(read_site_password(id).error(),
              "Could not read the saved password from the system keychain: Data is not UTF-8 encoded");
    EXPECT_EQ(count_items("Vessa FTP", "site:" + id), 1);  // not consulted, not moved
    ASSERT_TRUE(forget_site_password(id));
}

// The page drops a site, stores its password again and saves it back, without waiting
// in between: the first save's clean-up is over before the password is stored, so the
// second save finds it and keeps it.
TEST_F(OwnSecretService, SavesAndPasswordsHandedInBackToBackKeepTheirOrder) {
    using namespace std::chrono_literals;
    const std::string id = fresh_id();
    App app(shell_);
    const Json kept = Json::array({Json{{"id", id}, {"name", "n"}, {"host", "h"}, {"port", 21}, {"savePassword", true}}});
    ASSERT_EQ(error_of(invoke(app, "set_site_password", Json{{"id", id}, {"password", "first"}}.dump())), "");
    ASSERT_EQ(error_of(invoke(app, "save_sites", Json{{"sites", kept}}.dump())), "");

    std::vector<std::future<Result<Json>>> answers;
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"save_sites", Json{{"sites", Json::array()}}},
             {"set_site_password", Json{{"id", id}, {"password", "second"}}},
             {"save_sites", Json{{"sites", kept}}},
             {"has_site_password", Json{{"id", id}}}}) {
        auto reply = std::make_shared<std::promise<Result<Json>>>();
        answers.push_back(reply->get_future());
        ASSERT_TRUE(handle_invoke(app.commands(), InvokeRequest{cmd, args.dump(), [reply](Result<ReplyValue> r) { reply->set_value(as_json(std::move(r))); }}));
    }
    std::vector<Json> values;
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        auto value = answer.get();
        ASSERT_TRUE(value) << value.error();
        values.push_back(*value);
    }
    EXPECT_EQ(values, (std::vector<Json>{nullptr, nullptr, nullptr, true}));
    EXPECT_EQ(read_site_password(id).value(), "second");
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + id), 1);
    ASSERT_TRUE(forget_site_password(id));
}

// Two data folders (another XDG_DATA_HOME, a second install) on one keychain, with
// sites of their own: A saves, B saves, A saves, and each keeps its passwords; items of
// no site of A's (B's, another program's, an earlier release's) survive A's saves; what A
// lets go is removed, also when its save was cut short before the keychain step.
TEST_F(OwnSecretService, TwoDataFoldersOnOneKeychainKeepEachOthersPasswords) {
    const std::string a1 = fresh_id(), a2 = fresh_id(), b1 = fresh_id(), b_old = fresh_id(), stray = fresh_id();
    auto entry = [](const std::string& id, bool keeps) {
        return Json{{"id", id}, {"name", "n"}, {"host", "h"}, {"port", 21}, {"savePassword", keeps}};
    };
    auto save = [](App& app, const Json& sites) { return error_of(invoke(app, "save_sites", Json{{"sites", sites}}.dump())); };
    FakeShell other_shell;
    other_shell.data = home_.path() / "other-data";
    App a(shell_), b(other_shell);
    store_foreign("Vessa FTP", "site:" + b_old, "b's from an earlier release");
    store_foreign("Tarrow FTP", "site:" + stray, "no site of ours");
    store_foreign("Another Tool", "site:" + a1, "theirs");

    ASSERT_TRUE(set_site_password(a1, "a1"));
    ASSERT_TRUE(set_site_password(a2, "a2"));
    ASSERT_EQ(save(a, Json::array({entry(a1, true), entry(a2, true)})), "");
    ASSERT_TRUE(set_site_password(b1, "b1"));
    ASSERT_EQ(save(b, Json::array({entry(b1, true), entry(b_old, true)})), "");
    ASSERT_EQ(save(a, Json::array({entry(a1, true), entry(a2, true)})), "");
    EXPECT_EQ(read_site_password(b1).value(), "b1");
    EXPECT_EQ(read_site_password(a1).value(), "a1");
    EXPECT_EQ(count_items("Vessa FTP", "site:" + b_old), 1);
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + stray), 1);

    // A lets a2 go, but its keychain step fails (as if the process died there): the
    // password stays until A's next save, which removes it and nothing else.
    auto real_cleanup = a.keychain_cleanup;
    a.keychain_cleanup = [] { return KeychainCleanup([](const std::string&) -> Status { return fail("cut short"); }); };
    EXPECT_EQ(save(a, Json::array({entry(a1, true)})), "cut short");
    EXPECT_EQ(read_site_password(a2).value(), "a2");
    a.keychain_cleanup = real_cleanup;
    ASSERT_EQ(save(a, Json::array({entry(a1, true)})), "");
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + a2), 0);
    EXPECT_EQ(read_site_password(a1).value(), "a1");
    EXPECT_EQ(read_site_password(b1).value(), "b1");
    EXPECT_EQ(count_items("Vessa FTP", "site:" + b_old), 1);
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + stray), 1);
    EXPECT_EQ(count_items("Another Tool", "site:" + a1), 1);
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "data" / "password-removals.json"));

    // Letting a site go removes its items under both services, as before.
    store_foreign("Vessa FTP", "site:" + a1, "a1 from an earlier release");
    ASSERT_EQ(save(a, Json::array()), "");
    EXPECT_EQ(count_items("Tarrow FTP", "site:" + a1), 0);
    EXPECT_EQ(count_items("Vessa FTP", "site:" + a1), 0);
    EXPECT_EQ(read_site_password(b1).value(), "b1");
}

// While the Secret Service stalls, no site command holds the calling (window's) thread:
// each is handed to the site lane and answers once the service does, in call order.
TEST_F(OwnSecretService, AStalledServiceHoldsNoSiteCommandOnTheCallingThread) {
    using namespace std::chrono_literals;
    const std::string id = fresh_id();
    App app(shell_);
    ASSERT_TRUE(set_site_password(id, "pw"));
    const Json list = Json::array({Json{{"id", id}, {"name", "n"}, {"host", "h"}, {"port", 21}, {"savePassword", true}}});
    ASSERT_EQ(error_of(invoke(app, "save_sites", Json{{"sites", list}}.dump())), "");

    ASSERT_TRUE(keyring_->pause());
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::future<Result<Json>>> answers;
    const std::vector<std::pair<std::string, Json>> calls = {
        {"has_site_password", Json{{"id", id}}},
        {"set_site_password", Json{{"id", id}, {"password", "new"}}},
        {"save_sites", Json{{"sites", list}}},
        {"load_sites", Json::object()},
    };
    for (const auto& [cmd, args] : calls) {
        auto reply = std::make_shared<std::promise<Result<Json>>>();
        answers.push_back(reply->get_future());
        // Returns with the reply still to come: the call is not run here.
        ASSERT_TRUE(handle_invoke(app.commands(), InvokeRequest{cmd, args.dump(), [&, reply, cmd](Result<ReplyValue> r) {
                                                         {
                                                             std::lock_guard<std::mutex> lock(mutex);
                                                             order.push_back(cmd);
                                                         }
                                                         reply->set_value(as_json(std::move(r)));
                                                     }}));
    }
    // A command that needs no keychain is answered at once meanwhile.
    EXPECT_EQ(error_of(invoke(app, "local_join", R"({"dir":"/a","name":"b"})", 5s)), "");
    EXPECT_EQ(answers.front().wait_for(500ms), std::future_status::timeout);
    ASSERT_TRUE(keyring_->resume());
    std::vector<Json> values;
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        auto value = answer.get();
        ASSERT_TRUE(value) << value.error();
        values.push_back(*value);
    }
    EXPECT_EQ(values[0], true);
    ASSERT_EQ(values[3].size(), 1u);
    EXPECT_EQ(values[3][0]["id"], id);
    EXPECT_EQ(order, (std::vector<std::string>{"has_site_password", "set_site_password", "save_sites", "load_sites"}));
    EXPECT_EQ(read_site_password(id).value(), "new");
}

// Without a reachable Secret Service every operation answers the no-access text. The
// process's first bus connection is cached for good, so each case runs in a fresh child.
void expect_no_access_everywhere(const std::string& id) {
    const std::string access = "Couldn't access platform secure storage: ";
    auto starts = [](const auto& result, const std::string& prefix) {
        if (result) {
            std::fprintf(stderr, "unexpected success\n");
            return false;
        }
        if (result.error().rfind(prefix, 0) == 0) return true;
        std::fprintf(stderr, "unexpected: %s\n", result.error().c_str());
        return false;
    };
    bool ok = true;
    ok &= starts(set_site_password(id, "new"), "Could not save the password in the system keychain: " + access);
    ok &= starts(read_site_password(id), "Could not read the saved password from the system keychain: " + access);
    ok &= starts(has_site_password(id), "Could not read the saved password from the system keychain: " + access);
    ok &= starts(forget_site_password(id),
                 "Could not remove the saved password from the system keychain: " + access);
    PasswordSweep sweep(system_keychain());
    ok &= starts(sweep.forget(id), "Could not remove the saved password from the system keychain: " + access);
    std::exit(ok ? 0 : 1);
}

TEST_F(SecretServiceKeychain, WithoutAServiceEveryOperationSaysNoAccessAndNothingIsLost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Stored by another process: this one must not talk to the bus before its children
    // run, since each child re-runs the test up to its own case.
    const std::string id = "it-no-service";
    ASSERT_EQ(std::system("printf %s kept | secret-tool store --label=test service 'Tarrow FTP' account site:it-no-service"),
              0);
    const char* bare = std::getenv("TARROW_KEYRING_BARE_DBUS_ADDRESS");
    struct Case {
        const char* name;
        std::optional<std::string> address;
    };
    std::vector<Case> cases = {{"bus address that leads nowhere", "unix:path=/nonexistent/tarrow-test-bus"},
                               {"no bus at all and no display", std::nullopt}};
    if (bare) cases.push_back({"a bus without the Secret Service", std::string(bare)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (c.address) {
                    ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address->c_str(), 1);
                } else {
                    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
                    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/tarrow-test-runtime", 1);
                }
                expect_no_access_everywhere(id);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(read_site_password(id).value(), "kept");
    ASSERT_TRUE(forget_site_password(id));
}

// A service whose keyring was never unlocked (and cannot prompt) holds no collection to
// store into: storing is refused as no access, reading simply finds nothing.
TEST_F(SecretServiceKeychain, ALockedKeyringRefusesStoringAsNoAccess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* locked = std::getenv("TARROW_KEYRING_LOCKED_DBUS_ADDRESS");
    if (!locked) GTEST_SKIP() << "TARROW_KEYRING_LOCKED_DBUS_ADDRESS not set";
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", locked, 1);
            auto stored = set_site_password("it-locked", "pw");
            bool ok = !stored && stored.error().rfind("Could not save the password in the system keychain: "
                                                      "Couldn't access platform secure storage: ",
                                                      0) == 0;
            if (!stored) std::fprintf(stderr, "%s\n", stored.error().c_str());
            auto read = read_site_password("it-locked");
            ok = ok && read && !*read;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarrow::testing
