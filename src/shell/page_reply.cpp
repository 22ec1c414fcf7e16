#include "page_reply.hpp"

#include <optional>

#include "heap_trim.hpp"


namespace tarrow {

// The web view's reply object and the script context to make its value in; both
// released on the main thread.
struct PageReply::Handle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Handle(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~Handle() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, MainThread main,
                     std::shared_ptr<std::atomic<bool>> page_alive, std::shared_ptr<ReplyHandoffs> handoffs)
    : handle_(std::make_unique<Handle>(reply, context)),
      main_(std::move(main)),
      page_alive_(std::move(page_alive)),
      handoffs_(std::move(handoffs)) {}

PageReply::~PageReply() {
    if (handle_) send(std::move(handle_), false, {"the command ended without an answer", nullptr});
}

void PageReply::answer(Result<Json> result) {
    std::unique_ptr<Handle> handle;
    {
        std::lock_guard lock(mutex_);
        handle = std::move(handle_);
    }
    if (!handle) return;  // answered already
    if (!result) {
        send(std::move(handle), false, {std::move(result).error(), nullptr});
    } else if (auto stream = streamed_reply(*result)) {
        // Written here, off the window's thread, as far as a reply sent whole may go.
        send(std::move(handle), true, start_page_body(std::move(stream), ReplyHandoffs::kMinSize));
    } else {
        send(std::move(handle), true, {json_text(*result), nullptr});
    }
}

namespace {

// A text the page never fetches goes once its time is up, even if no reply follows.
void drop_expired_later(const std::shared_ptr<ReplyHandoffs>& handoffs) {
    auto* weak = new std::weak_ptr<ReplyHandoffs>(handoffs);
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ReplyHandoffs::kLifetime.count()) + 1,
        [](gpointer data) {
            if (auto held = static_cast<std::weak_ptr<ReplyHandoffs>*>(data)->lock()) held->drop_expired();
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<ReplyHandoffs>*>(data); });
}

// The mark and token the page's bridge script fetches the body by, or nothing to send
// the text directly. A body of frames always goes by token.
std::optional<std::string> hand_over(const std::shared_ptr<ReplyHandoffs>& handoffs, PageBody& body) {
    const bool framed = body.rest != nullptr;
    if (!handoffs || (!framed && body.text.size() < ReplyHandoffs::kMinSize)) return std::nullopt;
    auto token = handoffs->put(std::move(body));
    if (!token) return std::nullopt;  // put leaves the body alone when it fails
    drop_expired_later(handoffs);
    return (framed ? kFramesMark : kReplyMark) + *token;
}

}  // namespace

void PageReply::send(std::unique_ptr<Handle> handle, bool ok, PageBody body) {
    // std::function needs a copyable callable, so the handle travels as a shared_ptr.
    std::shared_ptr<Handle> shared(std::move(handle));
    main_.post([shared, ok, posted = std::move(body), alive = page_alive_, handoffs = handoffs_]() mutable {
        PageBody body = std::move(posted);  // freed here, not with the posted work
        bool trim = body.text.size() >= kTrimAfter;
        if (!alive->load()) {
            if (trim) trim_heap_soon();
            return;
        }
        if (!ok) {
            if (trim) trim_heap_soon();
            webkit_script_message_reply_return_error_message(shared->reply, body.text.c_str());
            return;
        }
        std::string text;
        if (auto token = hand_over(handoffs, body)) {
            text = std::move(*token);  // the body is trimmed after, once the web view has read it
            trim = false;
        } else if (body.rest) {
            webkit_script_message_reply_return_error_message(shared->reply,
                                                             "the reply could not be handed to the page");
            return;
        } else {
            text = std::move(body.text);
        }
        if (trim) trim_heap_soon();
        JSCValue* value = jsc_value_new_string(shared->context, text.c_str());
        webkit_script_message_reply_return_value(shared->reply, value);
        g_object_unref(value);
    });
}

ReplyFn PageReply::make(WebKitScriptMessageReply* reply, JSCContext* context, MainThread main,
                        std::shared_ptr<std::atomic<bool>> page_alive, std::shared_ptr<ReplyHandoffs> handoffs) {
    auto shared =
        std::make_shared<PageReply>(reply, context, std::move(main), std::move(page_alive), std::move(handoffs));
    return [shared](Result<Json> result) { shared->answer(std::move(result)); };
}

}  // namespace tarrow
