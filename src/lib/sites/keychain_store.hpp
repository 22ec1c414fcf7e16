#pragma once
// The credential store the keychain layer talks to: one secret per service and
// account, read, stored (replacing) and deleted, failures told apart by kind.
#include <expected>

#include "remote/result.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

enum class KeychainFailure { no_entry, no_access, platform, bad_encoding };

struct KeychainError {
    KeychainFailure kind;
    std::string text;  // the user-visible text; never holds a secret
};

template <class T>
using KeychainResult = Expected<T, KeychainError>;

inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";
inline constexpr const char* kBadEncodingText = "Data is not UTF-8 encoded";

KeychainError no_entry_error();
KeychainError no_access_error(std::string_view message);  // "Couldn't access platform secure storage: ..."
KeychainError platform_error(std::string_view message);   // "Platform secure storage failure: ..."

class KeychainStore {
public:
    virtual ~KeychainStore() = default;
    // The stored bytes, unchecked; no_entry when there is no item.
    virtual KeychainResult<std::string> get(std::string_view service, std::string_view account) = 0;
    // Replaces the data of the existing item, or adds one when none is found.
    virtual KeychainResult<void> set(std::string_view service, std::string_view account,
                                     std::string_view data) = 0;
    // no_entry when there is nothing to delete.
    virtual KeychainResult<void> remove(std::string_view service, std::string_view account) = 0;
    // Every account that holds an item under `service`, found in one look-up.
    virtual KeychainResult<std::vector<std::string>> accounts(std::string_view service) = 0;
};

// The Secret Service of the user's session (see secret_service_store.cpp).
KeychainStore& system_keychain();

}  // namespace tarrow
