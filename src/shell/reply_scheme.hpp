#pragma once
// The bridge's URL scheme, which the page's policy lets it connect to: it serves the
// texts of large replies, each once, to our own page only, and drops those the page
// gives up.
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "reply_handoffs.hpp"

namespace tarrow {

inline constexpr const char* kReplyScheme = "ipc";

// Runs a job that may wait (writing frames to the page) on a thread that may.
using RunBlocking = std::function<void(std::function<void()>)>;

// How long a frame writer waits for the page to take more before it gives up.
inline constexpr int kFrameSendTimeoutMs = 1000;

// Answers one request of the scheme; `page` is the view showing our page (its requests
// alone are served), `page_origin` the origin allowed to read the answer.
void serve_reply_request(WebKitURISchemeRequest* request, ReplyHandoffs& handoffs, WebKitWebView* page,
                         std::string_view page_origin, const RunBlocking& run_blocking);

}  // namespace tarrow
