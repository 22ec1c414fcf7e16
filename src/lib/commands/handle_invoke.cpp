#include "lib/commands/handle_invoke.hpp"

#include <array>
#include <exception>
#include <string_view>

#include "lib/commands/commands.hpp"

namespace tarrow {

namespace {

// inline_: on the calling thread (the window's), answered before returning.
// queued: site work decoded on the calling thread, run in call order off it.
// task: a task on the runtime.
enum class Runs : std::uint8_t { inline_, queued, task };

struct CommandEntry {
    std::string_view name;
    Runs runs;
    void (*start)(CommandContext, CommandArgs, ReplyFn);
    Status (*decode_only)(const CommandArgs&);
};

template <class A>
using DecodeFn = Result<A> (*)(const CommandArgs&);

template <class A, DecodeFn<A> Decode>
Status decode_only(const CommandArgs& args) {
    TRY_VOID(Decode(args));
    return {};
}

// Inline: decode and run on the calling thread; the reply is made before returning.
template <class A, DecodeFn<A> Decode, Reply (*Body)(CommandContext, A)>
void run_inline(CommandContext ctx, CommandArgs args, ReplyFn reply) {
    auto decoded = Decode(args);
    if (!decoded) return reply(fail(decoded.error()));
    reply(Body(ctx, std::move(*decoded)));
}

// The body as one job of the site lane. It answers even when the body throws, since the
// lane has no caller to hand the failure to.
template <class A, Reply (*Body)(CommandContext, A)>
std::function<void()> site_job(CommandContext ctx, A args, ReplyFn reply) {
    return [ctx, args = std::move(args), reply = std::move(reply)]() mutable {
        Reply result = [&]() -> Reply {
            try {
                return Body(ctx, std::move(args));
            } catch (...) {
                return fail(blocking_failure_text(std::current_exception()));
            }
        }();
        reply(std::move(result));
    };
}

// Site work: arguments are decoded here, so a refused call is answered before returning,
// as an inline command's is; the body waits its turn on the site lane.
template <class A, DecodeFn<A> Decode, Reply (*Body)(CommandContext, A)>
void run_queued(CommandContext ctx, CommandArgs args, ReplyFn reply) {
    auto decoded = Decode(args);
    if (!decoded) return reply(fail(decoded.error()));
    ctx.site_work.queue(site_job<A, Body>(ctx, std::move(*decoded), std::move(reply)));
}

// Task: decoding and the body both run in the task, which replies when it ends.
template <class A, DecodeFn<A> Decode, Async<Reply> (*Body)(CommandContext, A)>
Task task_frame(CommandContext ctx, CommandArgs args, ReplyFn reply) {
    auto decoded = Decode(args);
    if (!decoded) {
        reply(fail(decoded.error()));
        co_return;
    }
    auto body = Body(ctx, std::move(*decoded));  // named: see the note in runtime.hpp
    Reply result = co_await body;
    reply(std::move(result));
}

template <class A, DecodeFn<A> Decode, Async<Reply> (*Body)(CommandContext, A)>
void start_task(CommandContext ctx, CommandArgs args, ReplyFn reply) {
    ctx.runtime.spawn(task_frame<A, Decode, Body>(ctx, std::move(args), std::move(reply)));
}

template <class A, DecodeFn<A> Decode, Reply (*Body)(CommandContext, A)>
constexpr CommandEntry inline_cmd(std::string_view name) {
    return {name, Runs::inline_, &run_inline<A, Decode, Body>, &decode_only<A, Decode>};
}

template <class A, DecodeFn<A> Decode, Reply (*Body)(CommandContext, A)>
constexpr CommandEntry queued_cmd(std::string_view name) {
    return {name, Runs::queued, &run_queued<A, Decode, Body>, &decode_only<A, Decode>};
}

template <class A, DecodeFn<A> Decode, Async<Reply> (*Body)(CommandContext, A)>
constexpr CommandEntry task_cmd(std::string_view name) {
    return {name, Runs::task, &start_task<A, Decode, Body>, &decode_only<A, Decode>};
}

// The bridge's whole command surface. Bodies live in *_commands.cpp.
constexpr std::array kCommands = {
    //         arguments         decoder                body                   name
    task_cmd<ConnectArgs,      decode_connect,        connect_cmd>          ("connect"),
    task_cmd<SessionArgs,      decode_session,        disconnect_cmd>       ("disconnect"),
    task_cmd<SessionPathArgs,  decode_session_path,   remote_list_cmd>      ("remote_list"),
    // Inline, so that it has raised its flag before a listing asked for after it starts.
    inline_cmd<SessionArgs,    decode_session,        abandon_listings_cmd> ("abandon_listings"),
    task_cmd<SessionPathArgs,  decode_session_path,   remote_mkdir_cmd>     ("remote_mkdir"),
    task_cmd<RemoteDeleteArgs, decode_remote_delete,  remote_delete_cmd>    ("remote_delete"),
    task_cmd<RemoteRenameArgs, decode_remote_rename,  remote_rename_cmd>    ("remote_rename"),
    inline_cmd<NoArgs,         decode_no_args,        local_home_cmd>       ("local_home"),
    task_cmd<PathArgs,         decode_path,           local_list_cmd>       ("local_list"),
    task_cmd<PathArgs,         decode_path,           local_mkdir_cmd>      ("local_mkdir"),
    task_cmd<PathArgs,         decode_path,           local_delete_cmd>     ("local_delete"),
    task_cmd<FromToArgs,       decode_from_to,        local_rename_cmd>     ("local_rename"),
    inline_cmd<JoinArgs,       decode_join,           local_join_cmd>       ("local_join"),
    // The site commands touch the file and the keychain, and a Secret Service may take
    // as long as its user takes to answer an unlock prompt: never on the window's thread.
    // In call order on the site lane, so each sees what the one before it left.
    queued_cmd<NoArgs,         decode_no_args,        load_sites_cmd>       ("load_sites"),
    queued_cmd<SitesArgs,      decode_sites_arg,      save_sites_cmd>       ("save_sites"),
    queued_cmd<SetPasswordArgs, decode_set_password,  set_site_password_cmd>("set_site_password"),
    queued_cmd<SiteIdArgs,     decode_site_id,        has_site_password_cmd>("has_site_password"),
    inline_cmd<EnqueueArgs,    decode_enqueue,        enqueue_transfer_cmd> ("enqueue_transfer"),
    inline_cmd<TransferIdArgs, decode_transfer_id,    cancel_transfer_cmd>  ("cancel_transfer"),
};

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : kCommands)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

bool handle_invoke(CommandContext ctx, InvokeRequest request) {
    const CommandEntry* entry = find_command(request.cmd);
    if (!entry) return false;
    auto args = CommandArgs::parse(request.cmd, std::move(request.args_json));
    if (!args) {
        request.reply(fail(args.error()));
        return true;
    }
    entry->start(ctx, std::move(*args), std::move(request.reply));
    return true;
}

bool is_inline_command(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry && entry->runs == Runs::inline_;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : kCommands) names.push_back(entry.name);
    return names;
}

Status decode_command_args(std::string_view name, std::string args_json) {
    const CommandEntry* entry = find_command(name);
    if (!entry) return fail("command " + std::string(name) + " not found");
    CommandArgs args = TRY(CommandArgs::parse(std::string(name), std::move(args_json)));
    return entry->decode_only(args);
}

}  // namespace tarrow
