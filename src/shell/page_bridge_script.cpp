/*
 * Builds the JavaScript the page runs: the bridge script with its placeholders filled in, and the
 * one-line call that delivers an event.
 */
#include "page_bridge_script.hpp"

#include <string>

#include "reply_handoffs.hpp"

namespace tarrow {

namespace {

// Replaces the first occurrence only. A missing placeholder is an error, so a script that does not
// match this code is refused.
Status fill(std::string& script, std::string_view placeholder, std::string_view value) {
    const std::size_t at = script.find(placeholder);
    if (at == std::string::npos) return fail("the embedded bridge script has no " + std::string(placeholder));
    script.replace(at, placeholder.size(), value);
    return {};
}

}  // namespace

Result<std::string> page_bridge_script(std::string_view script, std::string_view launch_key) {
    std::string filled(script);
    TRY_VOID(fill(filled, "@KEY@", launch_key));
    TRY_VOID(fill(filled, "@REPLY_BASE@", kReplyBase));
    // The mark goes in as its decimal code: '\x01' becomes the text 1.
    TRY_VOID(fill(filled, "@REPLY_MARK@", std::to_string(static_cast<unsigned char>(kReplyMark))));
    TRY_VOID(fill(filled, "@FRAMES_MARK@", std::to_string(static_cast<unsigned char>(kFramesMark))));
    return filled;
}

std::string event_delivery_script(std::string_view ids_json, std::string_view event_json) {
    // Does nothing when the bridge object is absent. Both arguments are pasted in as code, so they
    // must already be valid JSON.
    std::string js = "window.__TARROW_SHELL__ && window.__TARROW_SHELL__.deliver(";
    js += ids_json;
    js += ", ";
    js += event_json;
    js += ");";
    return js;
}

}  // namespace tarrow
