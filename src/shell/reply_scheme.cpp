#include "reply_scheme.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "heap_trim.hpp"

namespace tarrow {

namespace {

// `length` is -1 when not known in advance.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime, GInputStream* stream,
             gint64 length, std::string_view page_origin) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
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
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime, GBytes* body,
            std::string_view page_origin) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    respond(request, status, reason, mime, stream, static_cast<gint64>(g_bytes_get_size(body)), page_origin);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void not_found(WebKitURISchemeRequest* request, std::string_view page_origin) {
    finish(request, 404, "Not Found", "text/plain", g_bytes_new_static("Not Found", 9), page_origin);
}

// The frames go through a socket that a thread of their own writes, so that the
// web view reads each as soon as it is written and the window's thread writes none.
void stream_frames(WebKitURISchemeRequest* request, PageBody body, std::string_view page_origin) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        not_found(request, page_origin);
        return;
    }
    // With the default buffer (about 200 KiB) every frame of 256 KiB waits for the
    // web view to wake and read, which added a tenth to a large listing's round trip.
    // The kernel doubles what is asked and caps it at what the system allows.
    int buffer = static_cast<int>(2 * kFrameBytes);
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    try {
        std::thread([fd = fds[1], body = std::move(body)] {
            write_frames(fd, body.text, *body.rest);
            close(fd);  // the end, or the web view stopped reading
            trim_heap_soon();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the page is told the reply is gone rather than left
        // waiting, and nothing may be thrown back into WebKit.
        close(fds[0]);
        close(fds[1]);
        not_found(request, page_origin);
        return;
    }
    GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
    respond(request, 200, "OK", "application/x-ndjson", stream, -1, page_origin);
    g_object_unref(stream);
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
    std::optional<PageBody> held;
    if (whole.starts_with(kReplyBase) && from_page(request, page, page_origin))
        held = handoffs.take(whole.substr(kReplyBase.size()));
    if (!held) return not_found(request, page_origin);
    if (held->rest) return stream_frames(request, std::move(*held), page_origin);
    // The text goes to the response as it is, freed when WebKit has read it.
    auto* owned = new std::string(std::move(held->text));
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
