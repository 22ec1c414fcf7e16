#pragma once
// A plain W3C WebDriver client: JSON requests over one socket per request to a
// WebKitWebDriver on 127.0.0.1.
#include <string>

#include <nlohmann/json.hpp>

namespace tarrow::e2e {

using nlohmann::json;

struct HttpReply {
    int status = 0;
    json body;
};

class WebDriverClient {
public:
    explicit WebDriverClient(int port) : port_(port) {}
    HttpReply request(const std::string& method, const std::string& path, const json& body = nullptr) const;
    bool ready() const;

    // Session-bound helpers; they throw std::runtime_error on a WebDriver error.
    void start_session(const std::string& binary);
    void end_session();
    json execute(const std::string& script, const json& args = json::array());
    json execute_async(const std::string& script, const json& args = json::array());
    std::string find_css(const std::string& selector);
    void click(const std::string& element);
    // Types `text` into an element (W3C key codes such as "\uE007" for Return included).
    void send_keys(const std::string& element, const std::string& text);
    std::string text_of(const std::string& element);
    std::string screenshot_png();
    json window_rect();
    void actions(const json& sequences);
    json set_window_rect(int width, int height);
    const std::string& session() const { return session_; }

private:
    json session_call(const std::string& method, const std::string& path, const json& body = nullptr);
    int port_;
    std::string session_;
};

}  // namespace tarrow::e2e
