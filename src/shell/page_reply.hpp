#pragma once
// The answer to one bridge call. Callable from any thread; the first answer wins and
// is posted to the main thread before it touches the page. A call that its command
// drops without answering is rejected, so no page promise waits forever. A large answer
// is left in `handoffs` for the page to fetch, from the answering thread; the call
// itself carries only its token.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "lib/shell_port.hpp"
#include "main_thread.hpp"
#include "reply_handoffs.hpp"

namespace tarrow {

class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context, MainThread main,
              std::shared_ptr<std::atomic<bool>> page_alive, std::shared_ptr<ReplyHandoffs> handoffs,
              CallTicket ticket);
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    void answer(Result<ReplyValue> result);

    // The ReplyFn handed to routing and commands; every copy shares this one answer.
    static ReplyFn make(WebKitScriptMessageReply* reply, JSCContext* context, MainThread main,
                        std::shared_ptr<std::atomic<bool>> page_alive, std::shared_ptr<ReplyHandoffs> handoffs,
                        CallTicket ticket);

private:
    struct Handle;
    // What the page gets: a value's text (or a token's) resolves the call, an error
    // text rejects it.
    void send(std::unique_ptr<Handle> handle, bool ok, std::string text);

    std::mutex mutex_;
    std::unique_ptr<Handle> handle_;  // present until answered
    MainThread main_;
    std::shared_ptr<std::atomic<bool>> page_alive_;
    std::shared_ptr<ReplyHandoffs> handoffs_;
    CallTicket ticket_;
};

}  // namespace tarrow
