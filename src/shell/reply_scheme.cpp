#include "reply_scheme.hpp"

#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include "heap_trim.hpp"
#include "remote/unique_fd.hpp"
#include "scheme_response.hpp"

namespace tarrow {

namespace {

ResponseHead head_for(int status, const char* reason, const char* mime, std::string_view page_origin) {
    // The page's origin without its closing slash, as browsers send it.
    std::string origin(page_origin.substr(0, page_origin.size() - (page_origin.ends_with('/') ? 1 : 0)));
    return ResponseHead{status,
                        reason,
                        mime,
                        {{"Access-Control-Allow-Origin", origin},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"}}};
}

void not_found(WebKitURISchemeRequest* request, std::string_view page_origin) {
    respond(request, head_for(404, "Not Found", "text/plain", page_origin), std::string("Not Found"));
}

// The frames go through a socket that a job on the blocking pool writes, so that the
// web view reads each as soon as it is written and the window's thread writes none.
void stream_frames(WebKitURISchemeRequest* request, Frames frames, std::string_view page_origin,
                   const RunBlocking& run_blocking) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return not_found(request, page_origin);
    UniqueFd reader(fds[0]), writer(fds[1]);
    // With the default buffer (about 200 KiB) every frame of 256 KiB waits for the
    // web view to wake and read. The kernel doubles what is asked and caps it at what
    // the system allows.
    int buffer = static_cast<int>(2 * kFrameBytes);
    setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // A page that stops reading (gone, or its reader cancelled) ends the writer soon.
    timeval timeout{kFrameSendTimeoutMs / 1000, (kFrameSendTimeoutMs % 1000) * 1000};
    setsockopt(writer.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // std::function needs a copyable job: what it owns travels in a shared_ptr.
    struct Job {
        UniqueFd fd;
        Frames frames;
    };
    auto job = std::make_shared<Job>(Job{std::move(writer), std::move(frames)});
    try {
        run_blocking([job] {
            write_frames(job->fd.get(), job->frames.written, *job->frames.rest);
            job->fd.reset();  // the end, or the page stopped reading
            job->frames = {};  // the entries go here, not where the job is dropped
            trim_heap_soon();
        });
    } catch (const std::exception&) {
        // No job to be had: the page is told the reply is gone rather than left
        // waiting, and nothing may be thrown back into WebKit.
        return not_found(request, page_origin);
    }
    GInputStream* stream = g_unix_input_stream_new(reader.release(), TRUE);
    respond(request, head_for(200, "OK", "application/x-ndjson", page_origin), stream, -1);
    g_object_unref(stream);
}

bool from_page(WebKitURISchemeRequest* request, WebKitWebView* page, std::string_view page_origin) {
    if (page == nullptr || webkit_uri_scheme_request_get_web_view(request) != page) return false;
    const char* shown = webkit_web_view_get_uri(page);
    return shown && std::string_view(shown).starts_with(page_origin);
}

}  // namespace

void serve_reply_request(WebKitURISchemeRequest* request, ReplyHandoffs& handoffs, WebKitWebView* page,
                         std::string_view page_origin, const RunBlocking& run_blocking) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = uri ? uri : "";
    if (!path.starts_with(kReplyBase) || !from_page(request, page, page_origin)) return not_found(request, page_origin);
    path.remove_prefix(kReplyBase.size());
    if (path.starts_with(kDropPrefix)) {
        handoffs.forget(path.substr(kDropPrefix.size()));
        return respond(request, head_for(200, "OK", "text/plain", page_origin), std::string());
    }
    std::optional<PageBody> held = handoffs.take(path);
    if (!held) return not_found(request, page_origin);
    if (auto* frames = std::get_if<Frames>(&*held))
        return stream_frames(request, std::move(*frames), page_origin, run_blocking);
    respond(request, head_for(200, "OK", "application/json", page_origin), std::move(std::get<WholeText>(*held).text));
}

}  // namespace tarrow
