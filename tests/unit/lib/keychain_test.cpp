/*
 * Runs the site password functions and PasswordSweep against a store kept in maps, and checks the
 * answers, the error texts and what is left behind. Two services matter: kNow is read first and
 * written to, while the item under kOld is used, and moved, when kNow has none. Tests seed items
 * directly, plant errors by service name, call the functions and then look at items or at the call
 * log. Failures under kNow reach the caller; those under kOld are dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "lib/sites/keychain.hpp"

namespace tarrow::testing {
namespace {

// An in-memory store whose operations can be made to fail per service.
class MemoryStore final : public KeychainStore {
public:
    // Keyed by service and account, where the account is "site:" plus the site's id. A key that is
    // not here makes get and remove answer no_entry_error.
    std::map<std::pair<std::string, std::string>, std::string> items;
    // A planted error is returned before items is looked at, so it wins even over an existing
    // item, and it stays in force until the test clears the map.
    std::map<std::string, KeychainError> get_fails, set_fails, remove_fails;  // by service
    // Holds the operation and the service but not the account. The entry is added before the
    // failure check, so failed calls are logged too.
    std::vector<std::string> calls;

    KeychainResult<std::string> get(std::string_view service, std::string_view account) override {
        calls.push_back("get " + std::string(service));
        if (auto it = get_fails.find(std::string(service)); it != get_fails.end()) return std::unexpected(it->second);
        auto it = items.find({std::string(service), std::string(account)});
        // Absence is an error of its own and not an empty string, which lets callers tell a
        // missing password from a saved empty one.
        if (it == items.end()) return std::unexpected(no_entry_error());
        return it->second;
    }
    // Replaces an existing item. With a planted error it returns before the assignment, so the
    // earlier data survives a failed save.
    KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view data) override {
        calls.push_back("set " + std::string(service));
        if (auto it = set_fails.find(std::string(service)); it != set_fails.end()) return std::unexpected(it->second);
        items[{std::string(service), std::string(account)}] = std::string(data);
        return {};
    }
    KeychainResult<void> remove(std::string_view service, std::string_view account) override {
        calls.push_back("remove " + std::string(service));
        if (auto it = remove_fails.find(std::string(service)); it != remove_fails.end())
            return std::unexpected(it->second);
        // erase returns how many items went; zero means there was nothing to delete, which
        // forget_site_password has to turn into success.
        if (items.erase({std::string(service), std::string(account)}) == 0) return std::unexpected(no_entry_error());
        return {};
    }
    // Gives back full account names, "site:" included. A service without items yields an empty
    // list and not no_entry_error.
    KeychainResult<std::vector<std::string>> accounts(std::string_view service) override {
        calls.push_back("accounts " + std::string(service));
        if (auto it = accounts_fails.find(std::string(service)); it != accounts_fails.end())
            return std::unexpected(it->second);
        std::vector<std::string> found;
        for (const auto& [key, data] : items)
            if (key.first == service) found.push_back(key.second);
        return found;
    }
    std::map<std::string, KeychainError> accounts_fails;  // by service
    // Looks straight into items, so it leaves no trace in calls, and it counts an item whose data
    // is empty.
    bool has(const std::string& service, const std::string& id) { return items.count({service, "site:" + id}) > 0; }
};

// Items are found by exact text, so both names must equal the services that the functions under
// test pass to the store.
const std::string kNow = "Tarrow FTP";
const std::string kOld = "Vessa FTP";

TEST(KeychainRead, CurrentItemWinsAndTheEarlierOneStays) {
    MemoryStore store;
    store.items[{kNow, "site:a"}] = "new";
    store.items[{kOld, "site:a"}] = "old";
    EXPECT_EQ(read_site_password(store, "a").value(), "new");
    // Finding the current item ends the read; the older copy is not tidied away on that path.
    EXPECT_TRUE(store.has(kOld, "a"));
}

TEST(KeychainRead, AnEarlierItemIsAnsweredAndMoved) {
    MemoryStore store;
    store.items[{kOld, "site:a"}] = "old-pw";
    EXPECT_EQ(read_site_password(store, "a").value(), "old-pw");
    EXPECT_EQ(store.items.at({kNow, "site:a"}), "old-pw");
    EXPECT_FALSE(store.has(kOld, "a"));
    // Emptying the log separates the two reads. The second one must show a single get, since the
    // first has moved the item under kNow and kOld is not asked again.
    store.calls.clear();
    EXPECT_EQ(read_site_password(store, "a").value(), "old-pw");
    EXPECT_EQ(store.calls, (std::vector<std::string>{"get " + kNow}));
}

TEST(KeychainRead, AFailedMoveStillAnswersAndKeepsTheEarlierItemForNextTime) {
    MemoryStore store;
    store.items[{kOld, "site:a"}] = "old-pw";
    // With the write under kNow failing, deleting the item under kOld would lose the password, so
    // the read answers and leaves it where it was.
    store.set_fails.emplace(kNow, no_access_error("locked"));
    EXPECT_EQ(read_site_password(store, "a").value(), "old-pw");
    EXPECT_TRUE(store.has(kOld, "a"));
    // The failed move left nothing half done, so the next read takes the same path again and now
    // completes it.
    store.set_fails.clear();
    EXPECT_EQ(read_site_password(store, "a").value(), "old-pw");
    EXPECT_FALSE(store.has(kOld, "a"));
    EXPECT_TRUE(store.has(kNow, "a"));
}

TEST(KeychainRead, FailuresOfTheCurrentItemAreReportedAndTheEarlierNotConsulted) {
    struct Case {
        KeychainError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {no_access_error("Cannot autolaunch D-Bus without X11 $DISPLAY"),
         "Could not read the saved password from the system keychain: Couldn't access platform secure storage: "
         "Cannot autolaunch D-Bus without X11 $DISPLAY"},
        {platform_error("bad reply"),
         "Could not read the saved password from the system keychain: Platform secure storage failure: bad reply"},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        // This item is the bait: a read that fell back after a failure would answer "old-pw" and
        // log a second get.
        store.items[{kOld, "site:a"}] = "old-pw";
        store.get_fails.emplace(kNow, c.error);
        EXPECT_EQ(read_site_password(store, "a").error(), c.text);
        // A missing item is what leads to kOld; an access or platform error stops the read after
        // one call.
        EXPECT_EQ(store.calls, (std::vector<std::string>{"get " + kNow}));
    }
}

TEST(KeychainRead, NonUtf8DataIsABadEncodingFailure) {
    MemoryStore store;
    // The byte 0xFF cannot occur in UTF-8. The good item under kOld must not hide the bad data, so
    // the read reports an error instead of "old".
    store.items[{kNow, "site:a"}] = std::string("\xff\xfe", 2);
    store.items[{kOld, "site:a"}] = "old";
    EXPECT_EQ(read_site_password(store, "a").error(),
              "Could not read the saved password from the system keychain: Data is not UTF-8 encoded");
    // An earlier item that is not UTF-8 counts as no password at all.
    MemoryStore old_only;
    old_only.items[{kOld, "site:b"}] = std::string("\xc3", 1);
    // value() here is itself an optional: the call succeeded and the answer is that there is no
    // password. The unreadable item is not moved either.
    EXPECT_EQ(read_site_password(old_only, "b").value(), std::nullopt);
    EXPECT_TRUE(old_only.has(kOld, "b"));
}

TEST(KeychainRead, AnyFailureOfTheEarlierItemMeansNoPassword) {
    MemoryStore store;
    // kNow has no item, so the read goes on to kOld, where the planted error is answered as if
    // nothing were saved.
    store.get_fails.emplace(kOld, platform_error("x"));
    EXPECT_EQ(read_site_password(store, "a").value(), std::nullopt);
    EXPECT_EQ(has_site_password(store, "a").value(), false);
}

TEST(KeychainSet, StoresUnderTheCurrentServiceOnlyAndNamesTheFailure) {
    MemoryStore store;
    store.items[{kOld, "site:a"}] = "old";
    ASSERT_TRUE(set_site_password(store, "a", ""));
    EXPECT_EQ(store.items.at({kNow, "site:a"}), "");
    // Saving leaves the older copy in place. It stays hidden because reads look under kNow first
    // and find the new item, even with empty data.
    EXPECT_TRUE(store.has(kOld, "a"));
    EXPECT_EQ(has_site_password(store, "a").value(), true);  // an empty password is still a password

    store.set_fails.emplace(kNow, no_access_error("locked"));
    EXPECT_EQ(set_site_password(store, "a", "pw").error(),
              "Could not save the password in the system keychain: Couldn't access platform secure storage: locked");
}

TEST(KeychainForget, DeletesBothServicesAndToleratesMissingItems) {
    MemoryStore store;
    store.items[{kNow, "site:a"}] = "1";
    store.items[{kOld, "site:a"}] = "2";
    store.items[{kNow, "site:b"}] = "keep";
    // Both services must be cleared: with the item under kOld left behind, the next read would
    // find it and bring the password back.
    EXPECT_TRUE(forget_site_password(store, "a"));
    EXPECT_FALSE(store.has(kNow, "a"));
    EXPECT_FALSE(store.has(kOld, "a"));
    EXPECT_TRUE(store.has(kNow, "b"));
    EXPECT_TRUE(forget_site_password(store, "a"));  // nothing left: still fine
}

TEST(KeychainForget, OnlyTheCurrentServicesFailuresCount) {
    MemoryStore store;
    store.items[{kNow, "site:a"}] = "1";
    // The planted error comes back although kOld holds no item, which shows it is dropped for
    // being under kOld and not for being a missing entry.
    store.remove_fails.emplace(kOld, platform_error("ignored"));
    EXPECT_TRUE(forget_site_password(store, "a"));
    EXPECT_FALSE(store.has(kNow, "a"));

    // The item is already gone, yet this call fails: under kNow a missing entry is forgiven, an
    // access error is not.
    store.remove_fails.emplace(kNow, no_access_error("locked"));
    EXPECT_EQ(forget_site_password(store, "a").error(),
              "Could not remove the saved password from the system keychain: "
              "Couldn't access platform secure storage: locked");
}

// The sweep answers and leaves the store exactly as forgetting site by site does.
TEST(KeychainSweep, AgreesWithForgettingEachSite) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> items;  // service, id
        std::map<std::string, KeychainError> remove_fails;
        // Ids are forgotten in this order, and answers[i] belongs to forget[i], so both lists need
        // the same length.
        std::vector<std::string> forget;
        std::vector<std::string> answers;  // "" for success
    };
    const std::string removing = "Could not remove the saved password from the system keychain: ";
    // In the first case "a" is forgotten twice and "none" was never saved. Both must succeed, so
    // the sweep may not keep treating a deleted item as present.
    const Case cases[] = {
        {"items under both services, one site twice", {{kNow, "a"}, {kOld, "a"}, {kOld, "b"}, {kNow, "keep"}}, {},
         {"a", "b", "a", "none"}, {"", "", "", ""}},
        {"the earlier service fails", {{kNow, "a"}, {kOld, "a"}}, {{kOld, platform_error("x")}}, {"a"}, {""}},
        {"deleting an item under the current service fails", {{kNow, "b"}}, {{kNow, no_access_error("locked")}},
         {"b"}, {removing + "Couldn't access platform secure storage: locked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two stores with equal contents, because both ways of forgetting delete as they go and
        // would disturb each other in one.
        MemoryStore one, swept;
        for (const auto& [service, id] : c.items) one.items[{service, "site:" + id}] = swept.items[{service, "site:" + id}] = "pw";
        one.remove_fails = swept.remove_fails = c.remove_fails;
        // One sweep serves the whole case, so what it learned from the first call carries over to
        // the later ones.
        PasswordSweep sweep(swept);
        for (std::size_t i = 0; i < c.forget.size(); ++i) {
            auto single = forget_site_password(one, c.forget[i]);
            auto batch = sweep.forget(c.forget[i]);
            EXPECT_EQ(single ? std::string() : single.error(), c.answers[i]);
            EXPECT_EQ(batch ? std::string() : batch.error(), c.answers[i]);
        }
        // Whole maps are compared, so an item wrongly kept or wrongly deleted shows up. In the
        // first case just "keep" is left on both sides.
        EXPECT_EQ(swept.items, one.items);
    }
}

TEST(KeychainSweep, AsksOnceWhichItemsExistAndDeletesOnlyThose) {
    MemoryStore store;
    store.items[{kNow, "site:3"}] = "pw";
    PasswordSweep sweep(store);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sweep.forget(std::to_string(i)));
    // A thousand ids cost three calls: one list per service, kOld first, then one delete for id 3.
    // Forgetting site by site would try both services for each id.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"accounts " + kOld, "accounts " + kNow, "remove " + kNow}));
    EXPECT_TRUE(store.items.empty());
}

TEST(KeychainSweep, AFailedLookUpUnderTheCurrentServiceStopsTheCleanUp) {
    MemoryStore store;
    store.items[{kOld, "site:a"}] = "pw";
    // Listing kOld works and "a" is deleted there before the listing of kNow fails, so the error
    // comes back with part of the work done.
    store.accounts_fails.emplace(kNow, no_access_error("no bus"));
    PasswordSweep sweep(store);
    EXPECT_EQ(sweep.forget("a").error(),
              "Could not remove the saved password from the system keychain: "
              "Couldn't access platform secure storage: no bus");
    EXPECT_FALSE(store.has(kOld, "a"));  // the earlier service was still cleaned first

    MemoryStore earlier_fails;
    earlier_fails.items[{kNow, "site:a"}] = "pw";
    // The mirror case: a failed listing under kOld is dropped and the item under kNow is still
    // deleted.
    earlier_fails.accounts_fails.emplace(kOld, no_access_error("no bus"));
    PasswordSweep other(earlier_fails);
    EXPECT_TRUE(other.forget("a"));
    EXPECT_FALSE(earlier_fails.has(kNow, "a"));
}

TEST(KeychainEntry, AccountIsSitePlusTheIdUnchanged) {
    MemoryStore store;
    // The spaces at both ends, the slash and the colon must reach the account as they are;
    // trimming or escaping would point to a different item.
    ASSERT_TRUE(set_site_password(store, " id/with:odd chars ", "pw"));
    EXPECT_TRUE(store.items.count({kNow, "site: id/with:odd chars "}));
}

}  // namespace
}  // namespace tarrow::testing
