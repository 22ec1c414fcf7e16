#pragma once
// The helpers every page flow and page benchmark drives the page with, one meaning per name.
// A suite's fixture derives from PageHelpers (through PageSuite, or directly and points
// `client_` at its own session); a benchmark calls `PageHelpers::drive` with its client.
#include <string>

#include "e2e/webdriver_client.hpp"

namespace tarrow::e2e {

// WebDriver's codes for the keys the suites press (W3C WebDriver, "keyboard actions").
namespace keys {
inline const std::string kBackspace = "\xEE\x80\x83";   // U+E003
inline const std::string kTab = "\xEE\x80\x84";         // U+E004
inline const std::string kReturn = "\xEE\x80\x87";      // U+E007 (Enter)
inline const std::string kShift = "\xEE\x80\x88";       // U+E008
inline const std::string kControl = "\xEE\x80\x89";     // U+E009
inline const std::string kEscape = "\xEE\x80\x8C";      // U+E00C
inline const std::string kSpace = "\xEE\x80\x8D";       // U+E00D
inline const std::string kHome = "\xEE\x80\x91";        // U+E011
inline const std::string kArrowUp = "\xEE\x80\x93";     // U+E013
inline const std::string kArrowRight = "\xEE\x80\x94";  // U+E014
inline const std::string kArrowDown = "\xEE\x80\x95";   // U+E015
inline const std::string kDelete = "\xEE\x80\x97";      // U+E017
inline const std::string kF2 = "\xEE\x80\xB2";          // U+E032
inline const std::string kF5 = "\xEE\x80\xB5";          // U+E035
}  // namespace keys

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
