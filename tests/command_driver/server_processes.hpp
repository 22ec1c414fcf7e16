#pragma once
// Finds the server processes that serve one client process's connections to a port, from
// /proc: the client's sockets give its local ports, /proc/net/tcp pairs them with the
// server side's sockets, and the holders of those are looked for only among the
// descendants of the fixture's listening server (so nothing else is ever touched).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarrow::driver {

struct TcpSocket {
    unsigned local_port = 0;
    unsigned remote_port = 0;
    unsigned long inode = 0;
};

inline std::vector<TcpSocket> tcp_sockets() {
    std::vector<TcpSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (!fields || inode == 0) continue;
            TcpSocket s;
            s.local_port = static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
            s.remote_port = static_cast<unsigned>(std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16));
            s.inode = inode;
            out.push_back(s);
        }
    }
    return out;
}

inline std::set<unsigned long> socket_inodes(pid_t pid) {
    std::set<unsigned long> out;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:["))
            out.insert(std::stoul(target.substr(8, target.size() - 9)));
    }
    return out;
}

// A /proc file read whole; empty when the process ended meanwhile (a read of a vanished
// process's file fails with ESRCH, which the stream library throws).
inline std::string read_proc_file(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

inline pid_t parent_of(pid_t pid) {
    std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks and parentheses; the fields after its last ')' are plain.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

inline std::vector<pid_t> descendants_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::atoi(name.c_str());
        all.emplace_back(pid, parent_of(pid));
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// The descendants of `server_master` holding the server end of a connection that
// `client` has open to `server_port`.
inline std::vector<pid_t> processes_serving(pid_t server_master, pid_t client, unsigned server_port) {
    auto sockets = tcp_sockets();
    auto client_inodes = socket_inodes(client);
    std::set<unsigned> client_ports;
    for (const auto& s : sockets)
        if (s.remote_port == server_port && client_inodes.count(s.inode)) client_ports.insert(s.local_port);
    std::set<unsigned long> server_inodes;
    for (const auto& s : sockets)
        if (s.local_port == server_port && client_ports.count(s.remote_port)) server_inodes.insert(s.inode);
    std::vector<pid_t> out;
    if (server_inodes.empty()) return out;
    for (pid_t pid : descendants_of(server_master)) {
        for (unsigned long inode : socket_inodes(pid))
            if (server_inodes.count(inode)) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

}  // namespace tarrow::driver
