/*
 * Carries one command's result from the answering thread to the web view. answer() takes the
 * handle, turns the value into a body, and sends either the text itself or, for a large one, a
 * mark and a token for the body left in the handoffs. send() posts the WebKit calls to the main
 * thread, where they are skipped once the page is no longer alive. The destructor uses the same
 * path to reject a call that got no answer.
 */
#include "page_reply.hpp"


namespace tarrow {

// The web view's reply object and the script context to make its value in; both
// released on the main thread.
struct PageReply::Handle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Takes a reference of its own on both objects, which the destructor gives back. A copy would
    // give them back twice, so copying is deleted.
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
                     std::shared_ptr<std::atomic<bool>> page_alive, std::shared_ptr<ReplyHandoffs> handoffs,
                     CallTicket ticket)
    : handle_(std::make_unique<Handle>(reply, context)),
      main_(std::move(main)),
      page_alive_(std::move(page_alive)),
      handoffs_(std::move(handoffs)),
      ticket_(std::move(ticket)) {}

PageReply::~PageReply() {
    // handle_ is null once answer() has taken it, so an answered call sends nothing more from
    // here.
    if (handle_) send(std::move(handle_), false, "the command ended without an answer");
}

namespace {

// A text the page never fetches goes once its time is up, even if no reply follows.
void drop_expired_later(const std::shared_ptr<ReplyHandoffs>& handoffs) {
    // Held weakly, so that a waiting timer does not keep the handoffs alive. The destroy notify
    // frees this pointer after the single run.
    auto* weak = new std::weak_ptr<ReplyHandoffs>(handoffs);
    // One second more than the lifetime (30 + 1 = 31), so that the text has expired by the time
    // the timer looks.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ReplyHandoffs::kLifetime.count()) + 1,
        [](gpointer data) {
            if (auto held = static_cast<std::weak_ptr<ReplyHandoffs>*>(data)->lock()) held->drop_expired();
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<ReplyHandoffs>*>(data); });
}

}  // namespace

void PageReply::answer(Result<ReplyValue> result) {
    std::unique_ptr<Handle> handle;
    {
        // Only taking the handle is guarded. Of two racing answers one gets it and the other finds
        // null, and the slow work below runs unlocked.
        std::lock_guard lock(mutex_);
        handle = std::move(handle_);
    }
    if (!handle) return;  // answered already
    if (!result) return send(std::move(handle), false, std::move(result).error());
    PageBody body = page_body(std::move(*result));
    // Only a whole text below kMinSize goes through the bridge itself; frames go by token whatever
    // their size.
    if (auto* whole = std::get_if<WholeText>(&body); whole && whole->text.size() < ReplyHandoffs::kMinSize)
        return send(std::move(handle), true, std::move(whole->text));
    // Kept here, off the window's thread, which then carries only the token.
    const char mark = std::holds_alternative<Frames>(body) ? kFramesMark : kReplyMark;
    // The ticket lets put() refuse a reply whose page has since been reloaded; that refusal
    // reaches the caller as an error below.
    auto token = handoffs_ ? handoffs_->put(std::move(body), ticket_) : fail("no hand-over for large replies");
    if (!token) return send(std::move(handle), false, "the reply could not be handed to the page: " + token.error());
    send(std::move(handle), true, mark + *token);
}

void PageReply::send(std::unique_ptr<Handle> handle, bool ok, std::string text) {
    // std::function needs a copyable callable, so the handle travels as a shared_ptr.
    std::shared_ptr<Handle> shared(std::move(handle));
    // Worked out before the lambda moves `text` away. The mark is enough to tell a token from a
    // plain JSON text.
    const bool handed_over = ok && !text.empty() && (text[0] == kReplyMark || text[0] == kFramesMark);
    main_.post([shared, ok, text = std::move(text), handed_over, alive = page_alive_, handoffs = handoffs_] {
        // The page can go between posting and running, so the flag is read here and not in
        // answer().
        if (!alive->load()) return;
        if (handed_over && handoffs) drop_expired_later(handoffs);
        if (!ok) {
            webkit_script_message_reply_return_error_message(shared->reply, text.c_str());
            return;
        }
        JSCValue* value = jsc_value_new_string(shared->context, text.c_str());
        webkit_script_message_reply_return_value(shared->reply, value);
        g_object_unref(value);
    });
}

ReplyFn PageReply::make(WebKitScriptMessageReply* reply, JSCContext* context, MainThread main,
                        std::shared_ptr<std::atomic<bool>> page_alive, std::shared_ptr<ReplyHandoffs> handoffs,
                        CallTicket ticket) {
    // std::function copies its callable, so the one PageReply sits in a shared_ptr. When the last
    // copy goes without an answer, its destructor rejects the call.
    auto shared = std::make_shared<PageReply>(reply, context, std::move(main), std::move(page_alive),
                                              std::move(handoffs), std::move(ticket));
    return [shared](Result<ReplyValue> result) { shared->answer(std::move(result)); };
}

}  // namespace tarrow
