#pragma once
// One run of the real application under WebKitWebDriver, with a home and data folders
// of its own on the display fixture's X server; the page helpers come with it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/page_helpers.hpp"
#include "e2e/webdriver_client.hpp"

namespace tarrow::e2e {

namespace fs = std::filesystem;

// The display fixture's X server (TARROW_DISPLAY), or null when it is not running.
const char* display();
int free_port();
std::string read_all(const fs::path& p);
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output);
int wait_exit(pid_t pid, std::chrono::seconds limit);
// The environment for the driver and the application it starts: our display, the given
// home with its data folders beside it, sanitizer reports into `asan_log`.
std::vector<std::string> child_environment(const fs::path& home, const fs::path& asan_log);
// True while a process whose parent is `parent` (the application under the driver) runs.
bool child_alive(pid_t parent);

class AppSession {
public:
    // `name` names the run's folders and output; `prepare` fills the home folder (its
    // parent holds xdg-data and the other data folders) before the application starts.
    AppSession(const std::string& name, const std::function<void(const fs::path& home)>& prepare = {});
    // Ends the session, checks that the application exited and reports its sanitizer findings.
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    WebDriverClient& client() { return *client_; }
    const fs::path& home() const { return home_; }
    const fs::path& output() const { return output_; }
    // Failures seen while ending the session, for the caller to report.
    const std::vector<std::string>& problems() const { return problems_; }
    void stop();

private:
    fs::path output_, home_, sanitizer_log_;
    pid_t driver_pid_ = -1;
    std::unique_ptr<WebDriverClient> client_;
    std::vector<std::string> problems_;
};

// Ends the session `session` holds, if any, and empties it; gives what went wrong while
// ending it, for the caller to report.
std::vector<std::string> end_session(std::unique_ptr<AppSession>& session);

}  // namespace tarrow::e2e
