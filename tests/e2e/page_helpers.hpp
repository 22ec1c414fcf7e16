#pragma once
// The helpers every page flow and page benchmark drives the page with, one meaning per name.
// A suite's fixture derives from PageHelpers (through PageSuite, or directly and points
// `client_` at its own session); a benchmark calls `PageHelpers::drive` with its client.
#include <string>

#include "e2e/webdriver_client.hpp"

namespace tarrow::e2e {

// Put before a script that ends by calling `done` with a value.
inline constexpr const char* kAsyncPrologue = "const done = arguments[arguments.length - 1];\n";

class PageHelpers {
public:
    // The session the helpers act on, and script text put before every script (functions
    // a suite's scripts share; empty for none).
    static void drive(WebDriverClient* client, std::string prelude = {});

    // Runs `script` in the page and gives the value it returns.
    static json js(const std::string& script, const json& args = json::array());
    // Runs `script` with `done` bound to its callback and gives the value passed to `done`.
    static json js_async(const std::string& script, const json& args = json::array());
    // Polls `script` until it returns true; false when `ms` milliseconds pass first.
    static bool wait_for(const std::string& script, const json& args = json::array(), int ms = 15000);
    // A real WebDriver click on the element the CSS `selector` finds.
    static void click(const std::string& selector);
    // A real WebDriver click on the element the script `expression` evaluates to.
    static void click_found(const std::string& expression);

protected:
    static inline WebDriverClient* client_ = nullptr;
    static inline std::string prelude_;
};

}  // namespace tarrow::e2e
