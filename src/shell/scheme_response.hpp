#pragma once
// The one way our URL schemes answer a request: the status, the media type, the headers
// and a body read from a stream or kept in memory until WebKit has read it.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace tarrow {

struct ResponseHead {
    int status = 200;
    std::string reason = "OK";
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// `length` is -1 when not known in advance.
void respond(WebKitURISchemeRequest* request, const ResponseHead& head, GInputStream* body, gint64 length);

// The text is freed when WebKit has read it (and the heap trimmed after a large one).
void respond(WebKitURISchemeRequest* request, const ResponseHead& head, std::string body);

}  // namespace tarrow
