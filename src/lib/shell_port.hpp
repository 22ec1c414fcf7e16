#pragma once
// What the command layer sees of the desktop shell: replies to bridge calls, events
// to the page and the per-user folders. The GTK shell and the headless test driver
// both implement it; nothing here knows about windows.
#include <filesystem>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "remote/result.hpp"

namespace tarrow {

// Ordered so that objects keep the key order the commands write them in.
using Json = nlohmann::ordered_json;

// A reply already written as JSON text (a large listing), held as a binary value of
// this subtype so that no value tree of it is ever built. It is only ever a whole
// reply, never put inside another value; json_text gives the text back as it is.
inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;

inline Json json_from_text(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

inline bool is_json_text(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kJsonTextSubtype;
}

// Compact JSON text for the page. Invalid UTF-8 in a string becomes U+FFFD rather than
// an exception thrown inside a GTK callback.
inline std::string json_text(const Json& value) {
    if (is_json_text(value)) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Answers one bridge call: a JSON value resolves it, an error text rejects it.
// Callable from any thread, exactly once.
using ReplyFn = std::function<void(Result<Json>)>;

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
