#pragma once
// A display for a page benchmark run by hand: the one the fixtures or the desktop give,
// else an Xvfb of the benchmark's own, stopped when this goes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/app_session.hpp"

namespace bench {

class OwnDisplay {
public:
    OwnDisplay() {
        using namespace tarrow::e2e;
        if (display()) return;
        const char* d = std::getenv("DISPLAY");
        std::string name = d && *d ? d : "";
        if (name.empty()) {
            name = ":";
            name += std::to_string(150 + getpid() % 50);
            xvfb_ = spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, "/dev/null");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        setenv("TARROW_DISPLAY", name.c_str(), 1);
    }
    ~OwnDisplay() {
        if (xvfb_ <= 0) return;
        kill(xvfb_, SIGTERM);
        tarrow::e2e::wait_exit(xvfb_, std::chrono::seconds(5));
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

private:
    pid_t xvfb_ = -1;
};

}  // namespace bench
