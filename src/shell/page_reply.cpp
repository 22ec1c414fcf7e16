#include "page_reply.hpp"

#include <malloc.h>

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
                     std::shared_ptr<std::atomic<bool>> page_alive)
    : handle_(std::make_unique<Handle>(reply, context)), main_(std::move(main)), page_alive_(std::move(page_alive)) {}

PageReply::~PageReply() {
    if (handle_) send(std::move(handle_), false, "the command ended without an answer");
}

void PageReply::answer(Result<Json> result) {
    std::unique_ptr<Handle> handle;
    {
        std::lock_guard lock(mutex_);
        handle = std::move(handle_);
    }
    if (!handle) return;  // answered already
    if (result) {
        send(std::move(handle), true, json_text(*result));
    } else {
        send(std::move(handle), false, std::move(result).error());
    }
}

namespace {

// From this size on, a reply's copies (and the command's own data, freed on its thread)
// leave free pages that glibc keeps in its arenas for reuse, so the process would stay
// at its peak size; they are handed back once the copies are gone.
constexpr std::size_t kTrimAfter = std::size_t(1) << 20;
constexpr guint kTrimDelayMs = 500;

gboolean trim_heap(gpointer) {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

void PageReply::send(std::unique_ptr<Handle> handle, bool ok, std::string text) {
    // std::function needs a copyable callable, so the handle travels as a shared_ptr.
    std::shared_ptr<Handle> shared(std::move(handle));
    main_.post([shared, ok, text = std::move(text), alive = page_alive_]() mutable {
        std::string body = std::move(text);  // freed here, not with the posted work
        if (body.size() >= kTrimAfter) g_timeout_add(kTrimDelayMs, trim_heap, nullptr);
        if (!alive->load()) return;
        if (ok) {
            JSCValue* value = jsc_value_new_string(shared->context, body.c_str());
            webkit_script_message_reply_return_value(shared->reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(shared->reply, body.c_str());
        }
    });
}

ReplyFn PageReply::make(WebKitScriptMessageReply* reply, JSCContext* context, MainThread main,
                        std::shared_ptr<std::atomic<bool>> page_alive) {
    auto shared = std::make_shared<PageReply>(reply, context, std::move(main), std::move(page_alive));
    return [shared](Result<Json> result) { shared->answer(std::move(result)); };
}

}  // namespace tarrow
