#pragma once
// The machine's load average (1, 5 and 15 minutes), printed with every comparison:
// figures taken on a busy machine say little.
#include <fstream>
#include <string>

namespace bench {

inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace bench
