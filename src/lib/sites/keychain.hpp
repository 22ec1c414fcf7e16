#pragma once
// Saved-site passwords: one item per site and service, account "site:" + id. Items an
// earlier release stored under its own service name are read as a fallback and moved.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/sites/keychain_store.hpp"
#include "remote/result.hpp"

namespace tarrow {

inline constexpr const char* kKeychainService = "Tarrow FTP";
inline constexpr const char* kEarlierKeychainService = "Vessa FTP";

// A handle on one item; making it touches nothing.
class KeychainEntry {
public:
    KeychainEntry(KeychainStore& store, std::string service, std::string account)
        : store_(&store), service_(std::move(service)), account_(std::move(account)) {}
    // The password; bad_encoding when the stored data is not UTF-8.
    KeychainResult<std::string> get() const;
    KeychainResult<void> set(std::string_view password) const;
    KeychainResult<void> remove() const;
    const std::string& account() const { return account_; }

private:
    KeychainStore* store_;
    std::string service_;
    std::string account_;
};

Result<KeychainEntry> keychain_entry(KeychainStore& store, std::string_view service, std::string_view id);

// Each takes the store to use; the one-argument forms use the system's.
Result<std::optional<std::string>> read_site_password(KeychainStore& store, const std::string& id);
Status set_site_password(KeychainStore& store, const std::string& id, const std::string& password);
Result<bool> has_site_password(KeychainStore& store, const std::string& id);
// Deletes a site's items under both services (the site list's clean-up of a site that no
// longer keeps its password): nothing found is fine; the earlier service's failures are
// ignored; the current one's end the clean-up with their text.
Status forget_site_password(KeychainStore& store, const std::string& id);

// The clean-up of many sites in one go (one save of the site list): which accounts hold
// items under each service is asked once, at the first site that needs it, so a site
// without items costs no keychain call. Each `forget` answers as forget_site_password.
class PasswordSweep {
public:
    explicit PasswordSweep(KeychainStore& store) : store_(&store) {}
    Status forget(const std::string& id);

private:
    struct Known {
        bool asked = false;
        KeychainResult<std::unordered_set<std::string>> accounts{std::unordered_set<std::string>{}};
    };
    Known& known(Known& slot, std::string_view service);

    KeychainStore* store_;
    Known current_, earlier_;
};

Result<std::optional<std::string>> read_site_password(const std::string& id);
Status set_site_password(const std::string& id, const std::string& password);
Result<bool> has_site_password(const std::string& id);
Status forget_site_password(const std::string& id);

}  // namespace tarrow
