// Re-saving an unchanged site list with a Secret Service running: the time one save
// takes, with the keychain clean-up done site by site (each site asks the service twice)
// and with one sweep per save (the service asked once per service name); then the
// save_sites command as the window's thread sees it: the time handle_invoke holds the
// calling thread (decoding the list, handing the save to the site lane) against the
// time until the reply. The list has [sites] sites (1,000 by default); every tenth keeps
// its password, and before each save the other nine in ten are in the record of
// passwords to remove (as after a save that let them go was cut short), so each save
// cleans them up.
// Needs the keyring fixture's bus: TARROW_KEYRING_DBUS_ADDRESS
// (tests/fixtures/keyring/start <dir> prints it); best a keyring of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/commands/handle_invoke.hpp"
#include "lib/sites/keychain.hpp"
#include "lib/sites/password_record.hpp"
#include "lib/sites/site_store.hpp"

namespace {

namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The data folder is the bench's own; nothing is emitted.
class BenchShell : public tarrow::ShellPort {
public:
    explicit BenchShell(fs::path dir) : dir_(std::move(dir)) {}
    void emit(const std::string&, const tarrow::Json&) override {}
    tarrow::Result<fs::path> home_dir() const override { return dir_; }
    tarrow::Result<fs::path> app_data_dir() const override { return dir_; }

private:
    fs::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tarrow;
    const char* address = std::getenv("TARROW_KEYRING_DBUS_ADDRESS");
    if (!address) {
        std::fputs("keychain_cleanup: TARROW_KEYRING_DBUS_ADDRESS is not set (start tests/fixtures/keyring)\n", stderr);
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;

    fs::path dir = fs::temp_directory_path() / ("tarrow-keychain-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "sites.json";
    std::vector<Site> sites;
    std::string prefix = "bench-" + std::to_string(getpid()) + "-";
    for (int i = 0; i < count; ++i) {
        Site s;
        s.id = prefix + std::to_string(i);
        s.name = "Site " + std::to_string(i);
        s.host = "host" + std::to_string(i) + ".example";
        s.port = 21;
        s.save_password = i % 10 == 0;
        sites.push_back(std::move(s));
    }
    // The kept passwords are in the keychain, as after using the sites.
    for (const Site& s : sites)
        if (s.save_password && !set_site_password(s.id, "pw")) {
            std::fputs("keychain_cleanup: cannot store a password\n", stderr);
            return 1;
        }
    if (!save_sites_to(file, sites, nullptr)) return 1;

    // Site by site: each site's items asked for and deleted on their own; the sweep:
    // what each save does.
    KeychainCleanup by_site = [](const std::string& id) { return forget_site_password(id); };
    auto sweep = [] {
        auto one = std::make_shared<PasswordSweep>(system_keychain());
        return KeychainCleanup([one](const std::string& id) { return one->forget(id); });
    };
    std::vector<std::string> let_go;
    for (const Site& s : sites)
        if (!s.save_password) let_go.push_back(s.id);
    auto pending = [&] { return write_password_record(password_record_path(file), let_go); };
    // Alternating, so both see the same machine.
    constexpr int kRounds = 3;
    std::vector<double> before, after;
    for (int round = 0; round < kRounds; ++round) {
        if (!pending()) return 1;
        auto start = std::chrono::steady_clock::now();
        if (!save_sites_to(file, sites, by_site)) return 1;
        before.push_back(ms_since(start));
        if (!pending()) return 1;
        start = std::chrono::steady_clock::now();
        if (!save_sites_to(file, sites, sweep())) return 1;
        after.push_back(ms_since(start));
    }
    // The file alone, for scale.
    std::vector<double> file_only;
    for (int round = 0; round < kRounds; ++round) {
        if (!pending()) return 1;
        auto start = std::chrono::steady_clock::now();
        if (!save_sites_to(file, sites, nullptr)) return 1;
        file_only.push_back(ms_since(start));
    }
    // The command as the window's thread issues it: handle_invoke's share, the reply, and
    // an inline command issued right behind the save.
    BenchShell shell(dir);
    std::vector<double> held, replied, next_answered;
    {
        App app(shell);
        const std::string args = Json{{"sites", sites_json(sites)}}.dump();
        for (int round = 0; round < kRounds; ++round) {
            if (!pending()) return 1;
            auto reply = std::make_shared<std::promise<Result<Json>>>();
            auto answered = reply->get_future();
            auto start = std::chrono::steady_clock::now();
            handle_invoke(app.commands(), InvokeRequest{"save_sites", args, [reply](Result<ReplyValue> r) { reply->set_value(r ? Result<Json>(std::get<Json>(std::move(*r))) : fail(r.error())); }});
            held.push_back(ms_since(start));
            auto next = std::chrono::steady_clock::now();
            handle_invoke(app.commands(), InvokeRequest{"local_join", R"({"dir":"/a","name":"b"})", [](Result<ReplyValue>) {}});
            next_answered.push_back(ms_since(next));
            auto result = answered.get();
            replied.push_back(ms_since(start));
            if (!result) {
                std::fprintf(stderr, "keychain_cleanup: save_sites failed: %s\n", result.error().c_str());
                return 1;
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double b = median(before), a = median(after), f = median(file_only);
    std::printf("re-saving %d unchanged sites (%d keep their password), median of %d saves:\n", count,
                (count + 9) / 10, kRounds);
    std::printf("  clean-up site by site  %9.1f ms per save (%.3f ms per site)\n", b, b / count);
    std::printf("  one sweep per save     %9.1f ms per save (%.3f ms per site; goal < 50 ms: %s)\n", a, a / count,
                a < 50 ? "met" : "missed");
    std::printf("  the file alone         %9.1f ms per save\n", f);
    std::printf("  ratio sweep / site by site: %.3f\n", a / b);
    double h = median(held), r = median(replied), n = median(next_answered);
    std::printf("save_sites through the command handler, median of %d:\n", kRounds);
    std::printf("  the calling (window's) thread held  %9.2f ms (goal < 50 ms: %s)\n", h, h < 50 ? "met" : "missed");
    std::printf("  the reply, after the clean-up       %9.1f ms\n", r);
    std::printf("  an inline command issued behind it  %9.3f ms to its answer\n", n);
    std::printf("  ratio held / one sweep per save: %.3f; held / the file alone: %.3f\n", h / a, h / f);

    for (const Site& s : sites)
        if (s.save_password) (void)forget_site_password(s.id);
    fs::remove_all(dir);
    return 0;
}
