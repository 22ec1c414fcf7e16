/*
 * Runs script text in the page under test through one shared WebDriver client. The stored prelude
 * goes before each script, waiting is polling over the synchronous call, and clicks go to the
 * driver by element id. client_ must be set before the first call.
 */
#include "e2e/page_helpers.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "e2e/app_session.hpp"

namespace tarrow::e2e {

namespace {
// A call that leaves the arguments out (`{}`) passes null; the driver wants a list.
json argument_list(const json& args) { return args.is_null() ? json::array() : args; }
}  // namespace

void PageHelpers::drive(WebDriverClient* client, std::string prelude) {
    client_ = client;
    prelude_ = std::move(prelude);
}

json PageHelpers::js(const std::string& script, const json& args) {
    return client_->execute(prelude_ + script, argument_list(args));
}

json PageHelpers::js_async(const std::string& script, const json& args) {
    return client_->execute_async(prelude_ + kAsyncPrologue + script, argument_list(args));
}

bool PageHelpers::wait_for(const std::string& script, const json& args, int ms) {
    // The deadline is read after the script has run, so an `ms` of 0 still gives one try.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        json r = js(script, args);
        if (r.is_boolean() && r.get<bool>()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PageHelpers::click(const std::string& selector) { client_->click(client_->find_css(selector)); }

void PageHelpers::click_found(const std::string& expression) {
    json el = js("const el = " + expression + "; if (!el) throw new Error('not found: ' + " + json(expression).dump() +
                 "); return el;");
    // WebDriver gives an element as an object with one entry, whose value is the id.
    if (!el.is_object() || el.empty()) throw std::runtime_error("not an element: " + expression);
    client_->click(el.begin().value().get<std::string>());
}

}  // namespace tarrow::e2e
