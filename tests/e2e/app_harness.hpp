#pragma once
// What every page test needs around the application: the display, a free port for the
// driver, the environment and home folder the application runs in, child processes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarrow::e2e {

// The Xvfb display of the display fixture, or null when it is not running.
const char* display();

int free_port();

// The environment for the driver and the application it starts: our display, a home
// and data folder of the test's own, sanitizer reports into `asan_log`.
std::vector<std::string> child_environment(const std::filesystem::path& home, const std::filesystem::path& asan_log);

// Starts `args[0]` with its output (stdout and stderr) in `output`; -1 on failure.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::filesystem::path& output);

// The exit status, or -1 after killing a process that outlived `limit`.
int wait_exit(pid_t pid, std::chrono::seconds limit);

std::string read_all(const std::filesystem::path& p);

// True while a process whose parent is `parent` (the application under the driver) runs.
bool child_alive(pid_t parent);

}  // namespace tarrow::e2e
