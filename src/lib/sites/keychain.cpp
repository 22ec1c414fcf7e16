/*
 * Keeps site passwords in the system keychain under a current service name, while still honouring
 * entries left under an earlier one. A read tries the current service first and moves an earlier
 * entry across when it finds one; forgetting clears both. PasswordSweep does the same removals for
 * many sites but lists each service once and touches only entries known to exist. The overloads
 * without a store use the system keychain.
 */
#include "lib/sites/keychain.hpp"

#include <iterator>

#include "remote/utf8.hpp"

namespace tarrow {

KeychainResult<std::string> KeychainEntry::get() const {
    auto data = store_->get(service_, account_);
    if (!data) return data;
    // Bytes that are not UTF-8 get their own failure kind, distinct from no_entry, so
    // read_site_password reports them for the current service instead of falling back to the
    // earlier one.
    if (!is_valid_utf8(*data)) return std::unexpected(KeychainError{KeychainFailure::bad_encoding, kBadEncodingText});
    return data;
}

KeychainResult<void> KeychainEntry::set(std::string_view password) const {
    return store_->set(service_, account_, password);
}

KeychainResult<void> KeychainEntry::remove() const { return store_->remove(service_, account_); }

Result<KeychainEntry> keychain_entry(KeychainStore& store, std::string_view service, std::string_view id) {
    // The prefix keeps the account non-empty even for an empty id, which leaves only the service
    // to check; id "42" becomes "site:42".
    std::string account = "site:" + std::string(id);
    // The store takes any non-empty service and account; ours never are empty.
    if (service.empty()) return fail(platform_error("empty service").text);
    return KeychainEntry(store, std::string(service), std::move(account));
}

Result<std::optional<std::string>> read_site_password(KeychainStore& store, const std::string& id) {
    KeychainEntry current = TRY(keychain_entry(store, kKeychainService, id));
    auto password = current.get();
    if (password) return std::optional<std::string>(std::move(*password));
    // Only a missing entry leads on to the earlier service. Any other failure is reported, so an
    // unreadable keychain is not mistaken for a site without a password.
    if (password.error().kind != KeychainFailure::no_entry)
        return fail("Could not read the saved password from the system keychain: " + password.error().text);

    KeychainEntry earlier = TRY(keychain_entry(store, kEarlierKeychainService, id));
    auto found = earlier.get();
    // Every failure here, not just a missing entry, counts as no saved password.
    if (!found) return std::optional<std::string>();

    // Move it to the current service as far as that goes; the password is answered anyway.
    KeychainEntry target = TRY(keychain_entry(store, kKeychainService, id));
    // The old entry goes only once the new one is stored; if set fails, the sole copy stays where
    // it is and the next read tries the move again.
    if (target.set(*found)) (void)earlier.remove();
    return std::optional<std::string>(std::move(*found));
}

Status set_site_password(KeychainStore& store, const std::string& id, const std::string& password) {
    KeychainEntry entry = TRY(keychain_entry(store, kKeychainService, id));
    auto stored = entry.set(password);
    if (!stored) return fail("Could not save the password in the system keychain: " + stored.error().text);
    return {};
}

Result<bool> has_site_password(KeychainStore& store, const std::string& id) {
    // This is a full read, so merely asking can move an earlier entry to the current service.
    auto password = TRY(read_site_password(store, id));
    return password.has_value();
}

Status forget_site_password(KeychainStore& store, const std::string& id) {
    // An earlier entry left behind would be found by the next read and moved back, reviving the
    // forgotten password.
    if (auto earlier = keychain_entry(store, kEarlierKeychainService, id)) (void)earlier->remove();
    KeychainEntry current = TRY(keychain_entry(store, kKeychainService, id));
    auto removed = current.remove();
    // An entry that is already absent counts as success, so forgetting twice is harmless.
    if (!removed && removed.error().kind != KeychainFailure::no_entry)
        return fail("Could not remove the saved password from the system keychain: " + removed.error().text);
    return {};
}

PasswordSweep::Known& PasswordSweep::known(Known& slot, std::string_view service) {
    if (slot.asked) return slot;
    // Set before the listing is tried, so a failure is remembered too and later calls get the same
    // error without asking the store again.
    slot.asked = true;
    auto accounts = store_->accounts(service);
    if (!accounts) {
        slot.accounts = std::unexpected(accounts.error());
    } else {
        slot.accounts->insert(std::make_move_iterator(accounts->begin()), std::make_move_iterator(accounts->end()));
    }
    return slot;
}

Status PasswordSweep::forget(const std::string& id) {
    // The earlier service's failures, the look-up's included, are ignored.
    if (auto earlier = keychain_entry(*store_, kEarlierKeychainService, id)) {
        Known& old = known(earlier_, kEarlierKeychainService);
        // erase doubles as the membership test: it returns 1 for a listed account and 0 otherwise,
        // and then the store is not called.
        if (old.accounts && old.accounts->erase(earlier->account()) > 0) (void)earlier->remove();
    }
    KeychainEntry current = TRY(keychain_entry(*store_, kKeychainService, id));
    Known& now = known(current_, kKeychainService);
    if (!now.accounts)
        return fail("Could not remove the saved password from the system keychain: " + now.accounts.error().text);
    if (now.accounts->erase(current.account()) == 0) return {};
    auto removed = current.remove();
    // The entry may have vanished since the listing was taken, which is still the wanted outcome.
    if (!removed && removed.error().kind != KeychainFailure::no_entry)
        return fail("Could not remove the saved password from the system keychain: " + removed.error().text);
    return {};
}

Result<std::optional<std::string>> read_site_password(const std::string& id) {
    return read_site_password(system_keychain(), id);
}

Status set_site_password(const std::string& id, const std::string& password) {
    return set_site_password(system_keychain(), id, password);
}

Result<bool> has_site_password(const std::string& id) { return has_site_password(system_keychain(), id); }

Status forget_site_password(const std::string& id) { return forget_site_password(system_keychain(), id); }

}  // namespace tarrow
