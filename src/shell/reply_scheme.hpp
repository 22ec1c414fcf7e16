#pragma once
// The bridge's URL scheme, which the page's policy lets it connect to: it serves the
// texts of large replies, each once, to our own page only.
#include <webkit2/webkit2.h>

#include <string_view>

#include "reply_handoffs.hpp"

namespace tarrow {

inline constexpr const char* kReplyScheme = "ipc";

// Answers one request of the scheme; `page` is the view showing our page (its requests
// alone are served), `page_origin` the origin allowed to read the answer.
void serve_reply_request(WebKitURISchemeRequest* request, ReplyHandoffs& handoffs, WebKitWebView* page,
                         std::string_view page_origin);

}  // namespace tarrow
