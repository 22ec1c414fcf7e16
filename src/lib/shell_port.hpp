#pragma once
// What the command layer sees of the desktop shell: replies to bridge calls, events
// to the page and the per-user folders. The GTK shell and the headless test driver
// both implement it; nothing here knows about windows.
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "json/json_value.hpp"
#include "lib/streamed_listing.hpp"
#include "remote/result.hpp"

namespace tarrow {

// What resolves a bridge call: a JSON value, or a listing written as it is sent.
using ReplyValue = std::variant<Json, StreamedListing>;

// The reply's whole text (a listing's rest is written here).
std::string reply_text(ReplyValue value);

// Answers one bridge call: a value resolves it, an error text rejects it. Callable from
// any thread, exactly once.
using ReplyFn = std::function<void(Result<ReplyValue>)>;

struct InvokeRequest {
    std::string cmd;
    std::string args_json;  // the argument object as JSON text, exactly as the page sent it
    ReplyFn reply;
};

class ShellPort {
public:
    virtual ~ShellPort() = default;
    // Delivers `payload` to the page's listeners of `event`; callable from any thread.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // The folder locator; both fail with "unknown path" when the folder cannot be found.
    virtual Result<std::filesystem::path> home_dir() const = 0;
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
};

}  // namespace tarrow
