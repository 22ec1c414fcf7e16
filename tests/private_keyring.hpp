#pragma once
// A Secret Service of a test's own: tests/fixtures/keyring started in a fresh folder and
// stopped again when the object goes. A test that stops the daemon (SIGSTOP, a Secret
// Service that stalls as behind an unlock prompt) must not share its keyring with tests
// running at the same time; tests that save the site list use one of their own too.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace tarrow {

class PrivateKeyring {
public:
    // Null when the fixture cannot start; `why` then says why.
    static std::unique_ptr<PrivateKeyring> start(std::string* why = nullptr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-keyring-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            if (why) *why = "mkdtemp failed";
            return nullptr;
        }
        std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring(pattern));
        std::string command = std::string(TARROW_KEYRING_FIXTURE) + "/start '" + pattern + "' 2>&1";
        FILE* out = popen(command.c_str(), "r");
        if (!out) {
            if (why) *why = "popen failed";
            return nullptr;
        }
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, out)) text += buffer;
        int status = pclose(out);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (auto eq = line.find('='); eq != std::string::npos) keyring->values_[line.substr(0, eq)] = line.substr(eq + 1);
            at = end + 1;
        }
        if (status != 0 || keyring->address().empty()) {
            if (why) *why = "tests/fixtures/keyring/start failed: " + text;
            return nullptr;
        }
        return keyring;
    }

    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    ~PrivateKeyring() {
        resume();
        std::string command = std::string(TARROW_KEYRING_FIXTURE) + "/stop '" + dir_.string() + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The bus of the unlocked keyring, of one whose keyring is locked, of none at all.
    std::string address() const { return value("TARROW_KEYRING_DBUS_ADDRESS"); }
    std::string locked_address() const { return value("TARROW_KEYRING_LOCKED_DBUS_ADDRESS"); }
    std::string bare_address() const { return value("TARROW_KEYRING_BARE_DBUS_ADDRESS"); }

    // The Secret Service of `address()` stops answering (its calls wait), then goes on.
    bool pause() { return signal(SIGSTOP); }
    bool resume() { return signal(SIGCONT); }

private:
    explicit PrivateKeyring(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::string value(const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

    bool signal(int sig) const {
        std::ifstream in(dir_ / "keyring" / "daemon.pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 0) return false;
        return ::kill(static_cast<pid_t>(pid), sig) == 0;
    }

    std::filesystem::path dir_;
    std::map<std::string, std::string> values_;
};

}  // namespace tarrow
