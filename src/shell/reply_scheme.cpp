#include "reply_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "heap_trim.hpp"

namespace tarrow {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime, GBytes* body,
            std::string_view page_origin) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    // The page's origin without its closing slash, as browsers send it.
    std::string origin(page_origin.substr(0, page_origin.size() - (page_origin.ends_with('/') ? 1 : 0)));
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

bool from_page(WebKitURISchemeRequest* request, WebKitWebView* page, std::string_view page_origin) {
    if (page == nullptr || webkit_uri_scheme_request_get_web_view(request) != page) return false;
    const char* shown = webkit_web_view_get_uri(page);
    return shown && std::string_view(shown).starts_with(page_origin);
}

}  // namespace

void serve_reply_request(WebKitURISchemeRequest* request, ReplyHandoffs& handoffs, WebKitWebView* page,
                         std::string_view page_origin) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view whole = uri ? uri : "";
    std::optional<std::string> text;
    if (whole.starts_with(kReplyBase) && from_page(request, page, page_origin))
        text = handoffs.take(whole.substr(kReplyBase.size()));
    if (!text) {
        finish(request, 404, "Not Found", "text/plain", g_bytes_new_static("Not Found", 9), page_origin);
        return;
    }
    // The text goes to the response as it is, freed when WebKit has read it.
    auto* owned = new std::string(std::move(*text));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) {
                                                  auto* text = static_cast<std::string*>(p);
                                                  if (text->size() >= kTrimAfter) trim_heap_soon();
                                                  delete text;
                                              },
                                              owned);
    finish(request, 200, "OK", "application/json", body, page_origin);
}

}  // namespace tarrow
