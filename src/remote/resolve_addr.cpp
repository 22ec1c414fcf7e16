/*
 * Turns a host string and a port into one IPv4 or IPv6 socket address. Numeric literals are parsed
 * on the spot, while other hosts go through a blocking getaddrinfo call. Without an interrupt that
 * call runs on the caller's thread; with one it runs on a detached thread, which leaves its answer
 * in a mutex-guarded record that the caller checks in turn with the interrupt.
 */
#include "resolve_addr.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "os_error.hpp"
#include "remote.hpp"

namespace tarrow {

std::uint16_t SocketAddr::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    // Any other family has no port, including the zeroed storage of a new SocketAddr.
    return 0;
}

void SocketAddr::set_port(std::uint16_t port) {
    // The family must already be in storage: with any other one the port is dropped silently.
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    else if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string SocketAddr::ip_text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buf, sizeof buf);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, buf, sizeof buf);
    return buf;
}

namespace {
struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Copies an IPv4 or IPv6 address of `length` bytes and sets its port.
SocketAddr with_port(const void* source, socklen_t length, std::uint16_t port) {
    SocketAddr addr;
    // The family arrives with these bytes, so the copy must come before set_port, which picks the
    // field to write by family.
    std::memcpy(&addr.storage, source, length);
    addr.length = length;
    addr.set_port(port);
    return addr;
}

Result<SocketAddr> look_up(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from repeating each address per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> answers(raw);
    if (rc != 0) {
        // EAI_SYSTEM puts the real reason in errno; other codes have their own texts.
        std::string why = rc == EAI_SYSTEM
                              ? os_error_text(errno)
                              : std::string("failed to lookup address information: ") + gai_strerror(rc);
        return fail("Could not resolve " + host + ": " + why);
    }
    for (addrinfo* it = answers.get(); it; it = it->ai_next) {
        if (it->ai_family == AF_INET && it->ai_addrlen >= sizeof(sockaddr_in))
            return with_port(it->ai_addr, sizeof(sockaddr_in), port);
        if (it->ai_family == AF_INET6 && it->ai_addrlen >= sizeof(sockaddr_in6))
            return with_port(it->ai_addr, sizeof(sockaddr_in6), port);
    }
    return fail("No address found for " + host);
}

}  // namespace

Result<SocketAddr> resolve_addr(const std::string& host, std::uint16_t port, Interrupt* interrupt) {
    in_addr v4{};
    in6_addr v6{};
    if (host.find('\0') == std::string::npos) {
        if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_addr = v4;
            return with_port(&sin, sizeof sin, port);
        }
        if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
            sockaddr_in6 sin6{};
            sin6.sin6_family = AF_INET6;
            sin6.sin6_addr = v6;
            return with_port(&sin6, sizeof sin6, port);
        }
    } else {
        return fail("Could not resolve " + host + ": file name contained an unexpected NUL byte");
    }

    if (!interrupt) return look_up(host, port);

    // Shared with the lookup's thread, which may outlive this call.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<SocketAddr>> answer;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        // The thread holds copies and a share of the record, since a cancelled caller returns
        // without joining it.
        std::thread([lookup, host, port] {
            // Looked up before locking, so the caller can keep waking to check the interrupt.
            Result<SocketAddr> answer = look_up(host, port);
            std::lock_guard lock(lookup->mutex);
            lookup->answer = std::move(answer);
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return look_up(host, port);  // no thread to be had: the lookup waits here
    }
    std::unique_lock lock(lookup->mutex);
    for (;;) {
        // Checked before the answer, so a cancel wins even when both are there.
        if (interrupt->raised()) return fail(kCancelled);
        if (lookup->answer) return std::move(*lookup->answer);
        // Raising a flag does not notify this condition, so the slice bounds how late a cancel is
        // seen.
        lookup->done.wait_for(lock, kWaitSlice);
    }
}

}  // namespace tarrow
