#pragma once
// A scripted FTP server on 127.0.0.1 for what a real server never sends. Each accepted
// control connection runs the script (connections one after another, numbered from 0);
// every command line received is recorded.
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/conn_params.hpp"
#include "remote/resolve_addr.hpp"

namespace ftp_test {

class FakeFtpServer;

inline int listen_socket(const char* ip, std::uint16_t& port) {
    bool v6 = std::string_view(ip).find(':') != std::string_view::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The address literal, as the client itself would take it.
    tarrow::SocketAddr target = *tarrow::resolve_addr(ip, port);
    sockaddr_storage storage = target.storage;
    socklen_t len = target.length;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// Connects to ip:port (the client's active-mode listener), or -1; from the address
// `from` when one is given.
inline int connect_to(const char* ip, std::uint16_t port, const char* from = nullptr) {
    bool v6 = std::string_view(ip).find(':') != std::string_view::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        tarrow::SocketAddr source = *tarrow::resolve_addr(from, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source.storage), source.length) != 0) {
            ::close(fd);
            return -1;
        }
    }
    // The address literal, as the client itself would take it.
    tarrow::SocketAddr target = *tarrow::resolve_addr(ip, port);
    sockaddr_storage storage = target.storage;
    socklen_t len = target.length;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts one connection within `ms`, or -1.
inline int accept_within(int listener, int ms, std::string* from = nullptr) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd >= 0 && from) {
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
        *from = buf;
    }
    return fd;
}

inline void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

class FakeSession {
public:
    FakeSession(FakeFtpServer& server, int fd, int index) : server_(server), fd_(fd), index_(index) {}
    ~FakeSession() {
        if (data_listener_ >= 0) ::close(data_listener_);
        if (ssl_) SSL_free(ssl_);
    }
    int index() const { return index_; }

    void send(std::string_view raw) {
        if (ssl_) {
            if (!raw.empty()) SSL_write(ssl_, raw.data(), static_cast<int>(raw.size()));
            return;
        }
        send_all(fd_, raw);
    }

    // Turns the control connection into TLS (after "234"); false when the handshake fails.
    bool start_tls(SSL_CTX* ctx) {
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }

    // Sends the TLS goodbye (close_notify) on the control connection.
    void tls_goodbye() {
        if (ssl_) SSL_shutdown(ssl_);
    }

    // The next command line without its CR LF; nothing once the client has gone.
    std::optional<std::string> command();

    // Answers PASV with `named_ip` but listens on 127.0.0.1, where the client must go.
    void answer_pasv(const char* named_ip = "127.0.0.1") {
        std::uint16_t port = 0;
        data_listener_ = listen_socket("127.0.0.1", port);
        std::string ip = named_ip;
        for (char& c : ip)
            if (c == '.') c = ',';
        send("227 Entering Passive Mode (" + ip + "," + std::to_string(port / 256) + "," +
             std::to_string(port % 256) + ").\r\n");
    }
    // The client's data connection (after answer_pasv), or -1; `from` gets its address.
    int accept_data(std::string* from = nullptr) {
        int fd = accept_within(data_listener_, 5000, from);
        ::close(data_listener_);
        data_listener_ = -1;
        return fd;
    }
    // Reads everything until the client closes the data connection.
    static std::string read_all(int fd) {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

    // Answers commands up to (and not including) one that starts with `word`, which it returns.
    std::optional<std::string> until(std::string_view word);

    // Standard login: greeting, USER/PASS, TYPE I.
    void login(std::string_view greeting = "220 Fake ready\r\n") {
        send(greeting);
        for (auto c = command(); c; c = command()) {
            if (c->starts_with("USER")) send("331 Password please\r\n");
            else if (c->starts_with("PASS")) send("230 Logged in\r\n");
            else if (c->starts_with("PBSZ") || c->starts_with("PROT")) send("200 OK\r\n");
            else if (c->starts_with("TYPE")) {
                send("200 Binary\r\n");
                return;
            } else send("502 Not here\r\n");
        }
    }

private:
    FakeFtpServer& server_;
    int fd_;
    int index_;
    int data_listener_ = -1;
    std::string pending_;
    SSL* ssl_ = nullptr;
};

class FakeFtpServer {
public:
    using Script = std::function<void(FakeSession&)>;

    explicit FakeFtpServer(Script script, const char* ip = "127.0.0.1") : script_(std::move(script)) {
        listener_ = listen_socket(ip, port_);
        if (listener_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~FakeFtpServer() {
        stop_ = true;
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            if (active_ >= 0) ::shutdown(active_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    bool listening() const { return listener_ >= 0; }

    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    bool received(std::string_view line) {
        for (const auto& c : commands())
            if (c == line) return true;
        return false;
    }
    bool received_prefix(std::string_view prefix) {
        for (const auto& c : commands())
            if (c.starts_with(prefix)) return true;
        return false;
    }

private:
    friend class FakeSession;
    void record(const std::string& line) {
        std::lock_guard lock(mutex_);
        commands_.push_back(line);
    }
    void run() {
        for (int index = 0; !stop_; ++index) {
            int fd = accept_within(listener_, 100);
            if (fd < 0) {
                --index;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                active_ = fd;
            }
            {
                FakeSession session(*this, fd, index);
                script_(session);
            }
            {
                std::lock_guard lock(mutex_);
                active_ = -1;
            }
            ::close(fd);
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    int active_ = -1;
    std::vector<std::string> commands_;
};

inline std::optional<std::string> FakeSession::command() {
    for (;;) {
        std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            server_.record(line);
            return line;
        }
        char buf[4096];
        ssize_t n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

inline std::optional<std::string> FakeSession::until(std::string_view word) {
    for (auto c = command(); c; c = command()) {
        if (c->starts_with(word)) return c;
        if (c->starts_with("NOOP")) send("200 OK\r\n");
        else if (c->starts_with("QUIT")) {
            send("221 Bye\r\n");
            return std::nullopt;
        } else send("250 OK\r\n");
    }
    return std::nullopt;
}

}  // namespace ftp_test

namespace tarrow {

// What logs in over plain FTP to a scripted server on `port` (its login takes anyone).
inline ConnParams fake_ftp_params(std::uint16_t port) {
    ConnParams params;
    params.protocol = Protocol::ftp;
    params.host = "127.0.0.1";
    params.port = port;
    params.user = "user";
    params.password = "secret";
    return params;
}

}  // namespace tarrow
