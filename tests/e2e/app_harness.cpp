/*
 * Starts a child process in a prepared environment and watches it and its own children until they
 * are gone. child_environment() builds the KEY=value list that spawn() hands to the new process,
 * and the pid from spawn() goes to wait_exit() to be reaped or to child_alive() to look for a
 * running child of it. The functions keep no state between calls; they read this process's
 * environment and /proc afresh.
 */
#include "app_harness.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

extern char** environ;

namespace tarrow::e2e {

namespace fs = std::filesystem;

const char* display() {
    const char* d = std::getenv("TARROW_DISPLAY");
    return d && *d ? d : nullptr;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    // The bind asked for port 0, so the kernel picked a port, and this call reads back which one.
    // The close below frees it for the process that is to listen there.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::vector<std::string> child_environment(const fs::path& home, const fs::path& asan_log) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Splits at the first '=', so a value may hold more of them: "A=b=c" gives key A and value
        // "b=c". Going through a map lets the settings below replace inherited ones instead of
        // adding a second entry for the same key.
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["DISPLAY"] = display();
    env.erase("WAYLAND_DISPLAY");
    env["GDK_BACKEND"] = "x11";
    // The data folders sit beside the home folder, so the home listing holds only what
    // the test put there.
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home.parent_path() / "xdg-data").string();
    env["XDG_CONFIG_HOME"] = (home.parent_path() / "xdg-config").string();
    env["XDG_CACHE_HOME"] = (home.parent_path() / "xdg-cache").string();
    env["ASAN_OPTIONS"] = "detect_leaks=1:log_path=" + asan_log.string();
    env["LSAN_OPTIONS"] = std::string("print_suppressions=0:suppressions=") + TARROW_LSAN_SUPP;
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:log_path=" + asan_log.string();
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output) {
    std::vector<char*> argv, envp;
    // The pointers borrow the strings of `args` and `env`, which must stay unchanged until
    // posix_spawn returns. `args` needs at least one entry, since argv[0] is the program to run.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A normal exit gives its own code and a death by signal gives 128 plus the signal number,
        // so SIGSEGV (11) comes back as 139.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool child_alive(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_all(entry.path() / "stat");
        // The command name in /proc/<pid>/stat stands in parentheses and may itself hold spaces or
        // ')'. Searching from the end finds the real close: in "42 (a) b) S 17" the scan starts at
        // " S 17" and reads state S and parent 17.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z' &&
            read_all(entry.path() / "comm").starts_with("tarrow-ftp"))
            return true;
    }
    return false;
}

}  // namespace tarrow::e2e
