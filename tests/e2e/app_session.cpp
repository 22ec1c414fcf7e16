/*
 * Runs the application under a WebDriver process for the length of one AppSession and gathers what
 * went wrong at its end. The constructor makes the folders, lets the caller fill the home, starts
 * the driver on a free port, waits until it answers and then has it open the application. stop()
 * goes the other way: it closes the session, waits for the application to exit, collects its
 * sanitizer reports, ends the driver and removes the temporary folders. The free functions above
 * the class supply the environment, the process handling and the /proc lookup for both halves.
 */
#include "e2e/app_session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarrow::e2e {

// An unset variable and an empty one both give null, so callers have one case to test.
const char* display() {
    const char* d = std::getenv("TARROW_DISPLAY");
    return d && *d ? d : nullptr;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel for an unused one. Only the
    // loopback interface is bound.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::vector<std::string> child_environment(const fs::path& home, const fs::path& asan_log) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Needs a running display: display() must not be null here, because the value is assigned as a
    // C string.
    env["DISPLAY"] = display();
    env.erase("WAYLAND_DISPLAY");
    env["GDK_BACKEND"] = "x11";
    // No accessibility bus here: GTK's bridge to it would only try, and leave its
    // half-made connection data behind at exit.
    env["NO_AT_BRIDGE"] = "1";
    // The data folders sit beside the home folder, so the home listing holds only what
    // the test put there.
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home.parent_path() / "xdg-data").string();
    env["XDG_CONFIG_HOME"] = (home.parent_path() / "xdg-config").string();
    env["XDG_CACHE_HOME"] = (home.parent_path() / "xdg-cache").string();
    // GTK's accessibility bridge leaks two strings of its set-up at gtk_init, where a
    // fast-unwound stack cannot tell whose they are; the tests do not use it.
    env["NO_AT_BRIDGE"] = "1";
    // The sanitizer runtime adds "." and the process id to log_path, so each process writes a file
    // of its own. stop() relies on that form when it looks for the reports of this run.
    env["ASAN_OPTIONS"] = "detect_leaks=1:log_path=" + asan_log.string();
    env["LSAN_OPTIONS"] = std::string("print_suppressions=0:suppressions=") + TARROW_LSAN_SUPP;
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:log_path=" + asan_log.string();
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open above: the actions run in order in the child, and stderr is made a copy
    // of the stdout that already points at the file. Both then share one file offset, so neither
    // overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The path in argv[0] is used as it stands, without a search through PATH. On failure the pid
    // is set back to -1, since its content is unspecified then.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        // With WNOHANG the call returns 0 while the child still runs, so the loop looks again
        // every 50 ms until the limit.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

std::string read_all(const fs::path& p) {
    // A /proc file of a process that exits meanwhile fails to read (ESRCH), and the
    // stream's buffer throws for that whatever the stream's exception mask says.
    try {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

bool child_alive(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Process folders in /proc have purely numeric names; the other entries are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_all(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        // A zombie has already exited and waits only to be reaped by its parent, so it does not
        // count as running. The name check keeps other children of the driver from being taken for
        // the application.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z' &&
            read_all(entry.path() / "comm").starts_with("tarrow-ftp"))
            return true;
    }
    return false;
}

AppSession::AppSession(const std::string& name, const std::function<void(const fs::path& home)>& prepare) {
    output_ = fs::path(TARROW_E2E_OUTPUT);
    fs::create_directories(output_);
    // The process id keeps runs apart: name "keys-queue" in process 4242 gives
    // "sanitizer-keys-queue-4242" as the start of the report names.
    sanitizer_log_ = output_ / ("sanitizer-" + name + "-" + std::to_string(getpid()));
    // The home is one level below the run's own folder, which leaves room for the xdg folders
    // beside it and lets stop() remove them all through the parent.
    home_ = fs::temp_directory_path() / ("tarrow-" + name + "-" + std::to_string(getpid())) / "home";
    fs::create_directories(home_);
    if (prepare) prepare(home_);
    int port = free_port();
    driver_pid_ = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                        child_environment(home_, sanitizer_log_), output_ / (name + "-driver.log"));
    if (driver_pid_ <= 0) throw std::runtime_error("cannot start WebKitWebDriver");
    client_ = std::make_unique<WebDriverClient>(port);
    // Up to 100 tries with a pause of 100 ms, so about 10 seconds plus the time the queries take.
    for (int i = 0; i < 100 && !client_->ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!client_->ready()) throw std::runtime_error("WebKitWebDriver did not come up");
    client_->start_session(TARROW_APP_BINARY);
}

// The application is found as a child of the driver, so its exit has to be checked before the
// driver is ended. May run twice, as end_session() calls it and then the destructor does.
void AppSession::stop() {
    if (client_ && !client_->session().empty()) {
        client_->end_session();
        // The application exits when its window closes; sanitizers report at exit.
        for (int i = 0; i < 200 && child_alive(driver_pid_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (child_alive(driver_pid_)) problems_.push_back("the application did not exit after its window closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Reports of this run only; earlier runs' reports stay for reading.
        for (const auto& entry : fs::directory_iterator(output_))
            if (entry.path().filename().string().starts_with(sanitizer_log_.filename().string() + "."))
                problems_.push_back("sanitizer report from the application (" + entry.path().string() + "):\n" +
                                    read_all(entry.path()));
    }
    if (driver_pid_ > 0) {
        kill(driver_pid_, SIGTERM);
        wait_exit(driver_pid_, std::chrono::seconds(10));
        // Marks the driver as reaped, so a second call does not signal a pid that the system may
        // have given to another process.
        driver_pid_ = -1;
    }
    if (!home_.empty()) {
        // With an error code, a failed removal is ignored instead of thrown, which matters because
        // this also runs in the destructor.
        std::error_code ec;
        fs::remove_all(home_.parent_path(), ec);
    }
}

AppSession::~AppSession() { stop(); }

std::vector<std::string> end_session(std::unique_ptr<AppSession>& session) {
    if (!session) return {};
    session->stop();
    // A copy, because the list belongs to the session destroyed on the next line.
    std::vector<std::string> problems = session->problems();
    session.reset();
    return problems;
}

}  // namespace tarrow::e2e
