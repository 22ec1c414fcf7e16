#pragma once
// The memory of the application a page benchmark's driver started.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process's resident size in KiB (0 once it is gone).
inline long rss_kb(pid_t pid) {
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The application the driver started: the newest process running our binary.
inline pid_t find_app() {
    namespace fs = std::filesystem;
    fs::path binary = fs::canonical(TARROW_APP_BINARY);
    pid_t found = -1;
    unsigned long long newest = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) != binary || ec) continue;
        std::string stat = read_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Field 22, the start time, is the 20th after the command name.
        const char* p = stat.c_str() + close + 2;
        for (int field = 0; field < 19 && *p; ++p)
            if (*p == ' ') ++field;
        unsigned long long start = std::strtoull(p, nullptr, 10);
        if (found < 0 || start > newest) found = std::stoi(name), newest = start;
    }
    return found;
}

}  // namespace bench
