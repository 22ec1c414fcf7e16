#pragma once
// Helpers shared by the command-layer tests: a temporary folder, a headless shell
// that records events, and a blocking wait for one reply.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/commands/handle_invoke.hpp"
#include "lib/runtime/async.hpp"
#include "lib/runtime/task.hpp"

namespace tarrow::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-lib-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str(const std::string& rel = "") const { return rel.empty() ? path_.string() : (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

class FakeShell : public ShellPort {
public:
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> data;
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(event, payload);
    }
    Result<std::filesystem::path> home_dir() const override {
        if (home) return *home;
        return fail("unknown path");
    }
    Result<std::filesystem::path> app_data_dir() const override {
        if (data) return *data;
        return fail("unknown path");
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

// A reply as the page reads it: a listing's whole text read back as JSON.
inline Result<Json> as_json(Result<ReplyValue> reply) {
    if (!reply) return fail(reply.error());
    if (auto* json = std::get_if<Json>(&*reply)) return std::move(*json);
    return Json::parse(reply_text(std::move(*reply)));
}

// Calls handle_invoke and waits (up to a generous bound) for the reply.
struct Invoked {
    bool handled = false;
    std::optional<Result<Json>> reply;
};

inline Invoked invoke(App& app, const std::string& cmd, const std::string& args_json,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    Invoked out;
    out.handled = handle_invoke(app.commands(), InvokeRequest{cmd, args_json, [promise](Result<ReplyValue> r) { promise->set_value(as_json(std::move(r))); }});
    if (out.handled && future.wait_for(limit) == std::future_status::ready) out.reply = future.get();
    return out;
}

// A coroutine body run as a command's task runs it: on the app's task pool, its
// blocking steps on the blocking pool. Waits for its result.
template <class T>
Task await_into(Async<T> body, std::shared_ptr<std::promise<T>> done) {
    T value = co_await body;
    done->set_value(std::move(value));
}

template <class T>
T run_as_task(App& app, Async<T> body) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    app.runtime().spawn(await_into(std::move(body), done));
    return result.get();
}

// The reply's error text, or "" when it succeeded.
inline std::string error_of(const Invoked& invoked) {
    if (!invoked.reply) return "<no reply>";
    return *invoked.reply ? std::string() : invoked.reply->error();
}

}  // namespace tarrow::testing
