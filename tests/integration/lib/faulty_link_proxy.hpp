#pragma once
// A TCP proxy for the tests whose links go silent or are cut halfway, and a server that
// never says a word.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/unique_fd.hpp"

namespace tarrow::transfer_test {

// Makes `listener` listen on 127.0.0.1 at a port the system picks; that port, or 0.
inline std::uint16_t listen_on_loopback(UniqueFd& listener) {
    listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener.get(), 8) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// Passes TCP connections on to a server on 127.0.0.1. stall() makes every connection
// open at the time stop passing bytes either way, without closing it, as a link that
// died without a word would; cut() ends each of them at once, as a reset link does.
// Connections made later pass again.
class FaultyLinkProxy {
public:
    explicit FaultyLinkProxy(std::uint16_t target) : target_(target) {
        port_ = listen_on_loopback(listener_);
        if (port_ != 0) thread_ = std::thread([this] { serve(); });
    }
    ~FaultyLinkProxy() {
        ending_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        for (auto& link : links_) link->pump.join();
    }
    std::uint16_t port() const { return port_; }
    void stall() {
        std::lock_guard lock(mutex_);
        for (auto& link : links_) link->stalled = true;
    }
    void cut() {
        std::lock_guard lock(mutex_);
        for (auto& link : links_) {
            ::shutdown(link->client.get(), SHUT_RDWR);
            ::shutdown(link->server.get(), SHUT_RDWR);
        }
    }
    // Connections made from now on pass all the server sends, but only the first
    // `client_bytes` of the client's: its next byte stalls the connection as stall()
    // does. With 0 the server's greeting comes through and no answer to it.
    void stall_new_links_after(std::size_t client_bytes) { client_budget_ = client_bytes; }

private:
    struct Link {
        UniqueFd client;
        UniqueFd server;
        std::atomic<bool> stalled{false};
        std::size_t client_budget = kUnlimited;  // the client's bytes still to pass
        std::thread pump;
    };

    void serve() {
        for (;;) {
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) return;
            UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(target_);
            if (::connect(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
            auto link = std::make_unique<Link>();
            link->client = std::move(client);
            link->server = std::move(server);
            link->client_budget = client_budget_;
            Link* raw = link.get();
            std::lock_guard lock(mutex_);
            link->pump = std::thread([this, raw] { pump(*raw); });
            links_.push_back(std::move(link));
        }
    }
    // Both descriptors stay open until the proxy goes: a stalled link is silent, not closed.
    void pump(Link& link) {
        char buf[65536];
        while (!ending_) {
            if (link.stalled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd fds[2] = {{link.client.get(), POLLIN, 0}, {link.server.get(), POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2 && !link.stalled; ++i) {
                if (!fds[i].revents) continue;
                const bool from_client = i == 0;
                if (from_client && link.client_budget == 0) {
                    link.stalled = true;
                    break;
                }
                ssize_t n = ::recv(fds[i].fd, buf, from_client ? std::min(sizeof buf, link.client_budget) : sizeof buf, 0);
                if (n <= 0) {
                    ::shutdown(fds[1 - i].fd, SHUT_RDWR);
                    return;
                }
                for (ssize_t at = 0; at < n;) {
                    ssize_t sent = ::send(fds[1 - i].fd, buf + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
                    if (sent <= 0) return;
                    at += sent;
                }
                if (from_client && link.client_budget != kUnlimited) link.client_budget -= static_cast<std::size_t>(n);
            }
        }
    }

    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    std::uint16_t target_;
    std::atomic<std::size_t> client_budget_{kUnlimited};
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> ending_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
};

// A server whose connections the system takes in (into the listener's backlog) and
// that never accepts them: no greeting, no banner, nothing read.
class SilentServer {
public:
    SilentServer() : port_(listen_on_loopback(listener_)) {}
    std::uint16_t port() const { return port_; }

private:
    UniqueFd listener_;
    std::uint16_t port_ = 0;
};

}  // namespace tarrow::transfer_test
