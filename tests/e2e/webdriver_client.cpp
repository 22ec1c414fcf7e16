/*
 * Speaks HTTP/1.1 by hand to a WebDriver server on the loopback interface. request() carries out
 * one exchange and reports a failed connection or send as status 0; ready(), start_session() and
 * end_session() use it directly. The script, element, window and screenshot helpers go through
 * session_call(), which puts session_ into the path, throws on a failed reply and otherwise hands
 * back the reply's "value". start_session() therefore has to succeed before those helpers are
 * used, and end_session() empties session_ again.
 */
#include "webdriver_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarrow::e2e {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Each chunk is a hexadecimal size line, that many bytes, then CR LF. For
// "4\r\nWiki\r\n0\r\n\r\n", eol is 1 and size 4, so "Wiki" is appended and pos becomes 9, where
// the zero size ends the loop. A body cut short yields what arrived, since substr stops at the
// end.
std::string dechunk(const std::string& body) {
    std::string out;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) break;
        size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (size == 0) break;
        out += body.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return out;
}

}  // namespace

HttpReply WebDriverClient::request(const std::string& method, const std::string& path, const json& body) const {
    Fd sock{socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{60, 0};
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    std::string payload = body.is_null() ? std::string() : body.dump();
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST") req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n";
    req += "\r\n" + payload;
    if (send(sock.fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return {};
    std::string raw;
    char buf[65536];
    // "Connection: close" makes the server's close mark the end of the reply, so no length is
    // parsed; an error or the 60-second timeout ends the loop too.
    for (ssize_t n; (n = recv(sock.fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.size() < 12) return {};
    HttpReply reply;
    // "HTTP/1.1 " takes 9 characters, so the three status digits sit at 9 to 11, hence the minimum
    // of 12 bytes above.
    reply.status = std::stoi(raw.substr(9, 3));
    std::string head = raw.substr(0, head_end);
    std::string content = raw.substr(head_end + 4);
    // Header names are case-insensitive; only the head is lowered, the content keeps its case.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("transfer-encoding: chunked") != std::string::npos) content = dechunk(content);
    // Without exceptions, content that is not JSON becomes a discarded value, which callers have
    // to check for.
    reply.body = json::parse(content, nullptr, false);
    return reply;
}

bool WebDriverClient::ready() const {
    HttpReply r = request("GET", "/status");
    // A refused connection gives status 0 and so false, which lets a caller poll while the driver
    // starts.
    return r.status == 200 && r.body.is_object() && r.body["value"].value("ready", false);
}

json WebDriverClient::session_call(const std::string& method, const std::string& path, const json& body) {
    HttpReply r = request(method, "/session/" + session_ + path, body);
    if (r.status != 200 || r.body.is_discarded())
        throw std::runtime_error(method + " " + path + " failed (" + std::to_string(r.status) + "): " + r.body.dump());
    return r.body["value"];
}

void WebDriverClient::start_session(const std::string& binary) {
    json caps = {{"capabilities",
                  {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
    HttpReply r = request("POST", "/session", caps);
    if (r.status != 200) throw std::runtime_error("cannot start a session: " + r.body.dump());
    session_ = r.body["value"]["sessionId"].get<std::string>();
}

void WebDriverClient::end_session() {
    // Makes a second call, or one without a session, do nothing.
    if (session_.empty()) return;
    request("DELETE", "/session/" + session_);
    session_.clear();
}

json WebDriverClient::execute(const std::string& script, const json& args) {
    return session_call("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

json WebDriverClient::execute_async(const std::string& script, const json& args) {
    return session_call("POST", "/execute/async", {{"script", script}, {"args", args}});
}

std::string WebDriverClient::find_css(const std::string& selector) {
    json v = session_call("POST", "/element", {{"using", "css selector"}, {"value", selector}});
    // The reply is an object keyed by the element identifier; taking its first value avoids
    // spelling out that key.
    return v.begin().value().get<std::string>();
}

// The empty object is sent as "{}", whereas a null body would send no payload at all.
void WebDriverClient::click(const std::string& element) { session_call("POST", "/element/" + element + "/click", json::object()); }

void WebDriverClient::send_keys(const std::string& element, const std::string& text) {
    session_call("POST", "/element/" + element + "/value", {{"text", text}});
}

std::string WebDriverClient::text_of(const std::string& element) {
    return session_call("GET", "/element/" + element + "/text").get<std::string>();
}

std::string WebDriverClient::screenshot_png() {
    std::string b64 = session_call("GET", "/screenshot").get<std::string>();
    std::string out(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    if (n < 0) throw std::runtime_error("screenshot is not Base64");
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, pad is 2, and one
    // byte remains.
    size_t pad = b64.size() >= 2 ? (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=') : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

void WebDriverClient::actions(const json& sequences) { session_call("POST", "/actions", {{"actions", sequences}}); }

json WebDriverClient::window_rect() { return session_call("GET", "/window/rect"); }

json WebDriverClient::set_window_rect(int width, int height) {
    return session_call("POST", "/window/rect", {{"width", width}, {"height", height}});
}

}  // namespace tarrow::e2e
