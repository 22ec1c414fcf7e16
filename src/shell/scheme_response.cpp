/*
 * Answers a custom-scheme request through WebKit with a status, headers and a body stream. The
 * string form wraps its text in a memory stream without copying it again, then goes through the
 * stream form.
 */
#include "scheme_response.hpp"

#include <libsoup/soup.h>

#include "heap_trim.hpp"

namespace tarrow {

// The caller keeps its own reference to `body` and must release it. A length of -1 means it is not
// known beforehand.
void respond(WebKitURISchemeRequest* request, const ResponseHead& head, GInputStream* body, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(head.status), head.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, head.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", head.mime.c_str());
    // Appending does not replace, so a Content-Type in head.headers would be a second one.
    for (const auto& [name, value] : head.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void respond(WebKitURISchemeRequest* request, const ResponseHead& head, std::string body) {
    // Moved to the heap because the stream may be read after this function returns. The free
    // function below deletes it when the last reference to the bytes goes.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) {
                                                   auto* text = static_cast<std::string*>(p);
                                                   // The size has to be read before the delete; smaller
                                                   // texts ask for no trim.
                                                   if (text->size() >= kTrimAfter) trim_heap_soon();
                                                   delete text;
                                               },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    respond(request, head, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // Gives up only this function's references: the response holds the stream, and the stream
    // holds the bytes, for as long as they are needed.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace tarrow
