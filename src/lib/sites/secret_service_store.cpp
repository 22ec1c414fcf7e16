// The keychain store over the freedesktop Secret Service through libsecret: items with
// the attributes `service` and `account` in the default collection.
#include <glib.h>
#define SECRET_API_SUBJECT_TO_CHANGE  // the search for item paths alone
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "glib_handles/gobject_ptr.hpp"
#include "lib/sites/keychain_store.hpp"

namespace tarrow {

KeychainError no_entry_error() { return {KeychainFailure::no_entry, kNoEntryText}; }

KeychainError no_access_error(std::string_view message) {
    return {KeychainFailure::no_access,
            "Couldn't access platform secure storage: " + std::string(message)};
}

KeychainError platform_error(std::string_view message) {
    return {KeychainFailure::platform, "Platform secure storage failure: " + std::string(message)};
}

namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct HashUnref {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = GObjectPtr<SecretService>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ItemListPtr = std::unique_ptr<GList, ObjectListFree>;

// Matching ignores the schema name, so an item with the same two attributes written by
// another tool (secret-tool, an earlier release) is the same item to us.
const SecretSchema* item_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "dev.tarrow.tarrowftp.Password";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A service that cannot be reached, a locked keyring or a refused unlock is an access
// problem; anything else the service answers is a failure of the store itself.
KeychainError classify(const GError* error) {
    std::string_view message = error->message ? error->message : "unknown error";
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return no_access_error(message);
        return platform_error(message);
    }
    if (error->domain == G_IO_ERROR) return no_access_error(message);
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            // We only make well-formed calls; these are the service misbehaving.
            case G_DBUS_ERROR_FAILED:
            case G_DBUS_ERROR_NO_MEMORY:
            case G_DBUS_ERROR_INVALID_ARGS:
            case G_DBUS_ERROR_INVALID_SIGNATURE:
            case G_DBUS_ERROR_NOT_SUPPORTED:
            case G_DBUS_ERROR_PROPERTY_READ_ONLY:
                return platform_error(message);
            // Everything else is the bus or the keyring not being there: no service, a
            // refused connection, or a default collection that does not exist ("Object
            // does not exist at path", which GDBus reports as an unknown method).
            default:
                return no_access_error(message);
        }
    }
    return platform_error(message);
}

class Attributes {
public:
    Attributes(std::string_view service, std::string_view account)
        : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }
    GHashTable* get() const { return table_.get(); }

private:
    std::string service_;
    std::string account_;
    HashPtr table_;
};

struct StrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

// The `account` attribute of each item, asked for all items at once: the requests are
// sent together and their answers awaited on a loop of our own, so the cost is one
// round trip rather than one per item. Items that vanished meanwhile are left out.
std::vector<std::string> item_accounts(SecretService* service, const std::vector<const gchar*>& paths) {
    struct Pending {
        std::vector<std::string> accounts;
        std::size_t open = 0;
    } pending;
    if (paths.empty()) return {};
    ContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    const gchar* name = g_dbus_proxy_get_name(proxy);
    auto on_reply = [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Pending*>(data);
        --state->open;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        const gchar* account = nullptr;
        if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}")) &&
            g_variant_lookup(boxed, "account", "&s", &account))
            state->accounts.emplace_back(account);
        if (boxed) g_variant_unref(boxed);
        g_variant_unref(reply);
    };
    for (const gchar* path : paths) {
        ++pending.open;
        g_dbus_connection_call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_reply, &pending);
    }
    while (pending.open > 0) g_main_context_iteration(context.get(), TRUE);
    g_main_context_pop_thread_default(context.get());
    return std::move(pending.accounts);
}

class SecretServiceStore final : public KeychainStore {
public:
    KeychainResult<std::string> get(std::string_view service, std::string_view account) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [svc, items] = TRY(find(service, account));
        ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(items.get()->data)));
        // The search unlocks what it can; an item it could not unlock has no secret loaded.
        if (!value) return std::unexpected(no_access_error("Cannot get secret of a locked object"));
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::string(bytes, length);
    }

    KeychainResult<void> set(std::string_view service, std::string_view account,
                             std::string_view data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        auto found = find(service, account);
        GError* raw = nullptr;
        if (found) {
            secret_item_set_secret_sync(static_cast<SecretItem*>(found->second.get()->data),
                                        value.get(), nullptr, &raw);
        } else {
            // Any failed lookup leads to adding a new item, as the store's contract says.
            ServicePtr svc = TRY(connect());
            Attributes attributes(service, account);
            std::string label = std::string(service) + ": " + std::string(account);
            secret_service_store_sync(svc.get(), item_schema(), attributes.get(),
                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                      nullptr, &raw);
        }
        ErrorPtr error(raw);
        if (error) return std::unexpected(classify(error.get()));
        return {};
    }

    KeychainResult<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [svc, items] = TRY(find(service, account));
        // Like the keychain's delete, its outcome is not examined.
        GError* raw = nullptr;
        secret_item_delete_sync(static_cast<SecretItem*>(items.get()->data), nullptr, &raw);
        ErrorPtr ignored(raw);
        return {};
    }

    KeychainResult<std::vector<std::string>> accounts(std::string_view service) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ServicePtr svc = TRY(connect());
        std::string service_text(service);
        HashPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(attributes.get(), const_cast<char*>("service"), service_text.data());
        // Paths only: an item object per result would cost a round trip to the service each.
        GError* raw = nullptr;
        gchar** unlocked_raw = nullptr;
        gchar** locked_raw = nullptr;
        secret_service_search_for_dbus_paths_sync(svc.get(), item_schema(), attributes.get(), nullptr, &unlocked_raw,
                                                  &locked_raw, &raw);
        StrvPtr unlocked(unlocked_raw), locked(locked_raw);
        ErrorPtr error(raw);
        if (error) return std::unexpected(classify(error.get()));
        // Unlocked as the single-item look-up does, so what is found can also be read and deleted.
        std::vector<const gchar*> paths;
        for (gchar** p = unlocked.get(); p && *p; ++p) paths.push_back(*p);
        StrvPtr opened;
        if (locked && *locked) {
            gchar** opened_raw = nullptr;
            secret_service_unlock_dbus_paths_sync(svc.get(), const_cast<const gchar**>(locked.get()), nullptr,
                                                  &opened_raw, &raw);
            opened.reset(opened_raw);
            ErrorPtr unlock_error(raw);
            if (unlock_error) return std::unexpected(classify(unlock_error.get()));
            for (gchar** p = opened.get(); p && *p; ++p) paths.push_back(*p);
        }
        return item_accounts(svc.get(), paths);
    }

private:
    static KeychainResult<ServicePtr> connect() {
        GError* raw = nullptr;
        ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return std::unexpected(classify(error.get()));
        if (!svc) return std::unexpected(no_access_error("no Secret Service"));
        return svc;
    }

    // The first item with these attributes, unlocked and with its secret loaded.
    static KeychainResult<std::pair<ServicePtr, ItemListPtr>> find(std::string_view service,
                                                                   std::string_view account) {
        ServicePtr svc = TRY(connect());
        Attributes attributes(service, account);
        GError* raw = nullptr;
        ItemListPtr items(secret_service_search_sync(
            svc.get(), item_schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return std::unexpected(classify(error.get()));
        if (!items) return std::unexpected(no_entry_error());
        return std::pair<ServicePtr, ItemListPtr>(std::move(svc), std::move(items));
    }

    // One call at a time, as the keychain serialises its own access.
    std::mutex mutex_;
};

}  // namespace

KeychainStore& system_keychain() {
    static SecretServiceStore store;
    return store;
}

}  // namespace tarrow
