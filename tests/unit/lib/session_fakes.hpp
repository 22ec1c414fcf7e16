/*
 * Lets session code run against connections that exist only in memory, with one Script shared by
 * the opener and the remotes it makes. The test fills the script, hands scripted_opener to the
 * code under test, and reads the log back afterwards. Each successful open yields a remote with
 * its own number, so log entries show which connection served a call. Log and queues are guarded
 * by the script's mutex, while the plain settings are read without it and so must be set before
 * other threads use the script.
 */
#pragma once
// A scripted stand-in for server connections: every open and every call is written to
// one log ("open", "list#1 /a", "alive#1", "close#1", "drop#1"), and the outcomes come
// from queues the test fills (empty queue = success / alive).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell_port.hpp"
#include "lib/sessions/with_connection.hpp"

namespace tarrow::testing {

struct Script {
    std::mutex mutex;
    std::vector<std::string> log;
    std::deque<std::optional<std::string>> open_errors;  // nullopt = this open succeeds
    std::deque<std::optional<std::string>> op_errors;    // nullopt = this operation succeeds
    std::deque<bool> alive_answers;
    // Unlike the queues, this is not consumed: while it is set, each pwd fails with it.
    std::optional<std::string> pwd_error;
    std::optional<std::string> welcome = "220 hello";
    std::vector<ConnParams> opened_with;
    int next_conn = 0;
    std::function<void()> during_op;  // runs inside every operation, outside the script lock

    void note(std::string entry) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(entry));
    }
    // Empties the log as it returns it, so a second call yields only what happened since the
    // first.
    std::vector<std::string> take_log() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(log, {});
    }
    // Takes one entry per operation, and a queued nullopt uses up its turn as a success. With
    // {nullopt, "lost"}, the first operation succeeds, the second fails with "lost" and the third
    // succeeds.
    std::optional<std::string> next_op_error() {
        std::lock_guard<std::mutex> lock(mutex);
        if (op_errors.empty()) return std::nullopt;
        auto e = op_errors.front();
        op_errors.pop_front();
        return e;
    }
};

class ScriptedRemote final : public Remote {
public:
    ScriptedRemote(std::shared_ptr<Script> script, int id) : script_(std::move(script)), id_(id) {}
    // Logs destruction separately from close, so a test can tell a connection that was closed from
    // one merely let go.
    ~ScriptedRemote() override { script_->note("drop#" + tag()); }

    int id() const { return id_; }
    Result<std::string> pwd() override {
        script_->note("pwd#" + tag());
        if (script_->pwd_error) return fail(*script_->pwd_error);
        return "/home/test";
    }
    Result<Listing> list(const std::string& path) override {
        TRY_VOID(op("list", path));
        return Listing{path, std::nullopt, {}};
    }
    Status mkdir(const std::string& path) override { return op("mkdir", path); }
    Status delete_file(const std::string& path) override { return op("delete_file", path); }
    Status remove_dir(const std::string& path) override { return op("remove_dir", path); }
    Status remove_tree(const std::string& path) override { return op("remove_tree", path); }
    Status rename(const std::string& from, const std::string& to) override {
        return op("rename", from + " " + to);
    }
    // size, download and upload bypass op: they leave no log entry, take nothing from op_errors
    // and do not run during_op.
    std::optional<std::uint64_t> size(const std::string&) override { return std::nullopt; }
    Status download(const std::string&, const Writer&, const Progress&) override { return {}; }
    Status upload(const Reader&, const std::string&, const Progress&, const Rewind& = {}) override { return {}; }
    bool alive() override {
        // Must come before the lock below, since note takes the same non-recursive mutex.
        script_->note("alive#" + tag());
        std::lock_guard<std::mutex> lock(script_->mutex);
        if (script_->alive_answers.empty()) return true;
        bool answer = script_->alive_answers.front();
        script_->alive_answers.pop_front();
        return answer;
    }
    void close() override { script_->note("close#" + tag()); }
    std::optional<std::string> welcome() override {
        script_->note("welcome#" + tag());
        return script_->welcome;
    }

private:
    std::string tag() const { return std::to_string(id_); }
    Status op(const std::string& name, const std::string& arg) {
        script_->note(name + "#" + tag() + " " + arg);
        // Runs after the call is logged and before its outcome is taken, so the hook can still
        // queue the error that this very operation returns.
        if (script_->during_op) script_->during_op();
        if (auto e = script_->next_op_error()) return fail(*e);
        return {};
    }
    std::shared_ptr<Script> script_;
    int id_;
};

inline Opener scripted_opener(std::shared_ptr<Script> script) {
    return [script](const ConnParams& params, const ConnectPaths&, Interrupt*) -> Result<std::unique_ptr<Remote>> {
        script->note("open");
        std::optional<std::string> error;
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            // Recorded before the outcome is known, so failed attempts are kept too.
            script->opened_with.push_back(params);
            if (!script->open_errors.empty()) {
                error = script->open_errors.front();
                script->open_errors.pop_front();
            }
            // Only a successful open takes a number: success, failure, success gives connections 1
            // and 2.
            if (!error) id = ++script->next_conn;
        }
        if (error) return fail(*error);
        return std::make_unique<ScriptedRemote>(script, id);
    };
}

class SessionShell final : public ShellPort {
public:
    // Resetting either path to nullopt makes its getter fail with "unknown path".
    std::optional<std::filesystem::path> data_dir = "/data/dev.tarrow.tarrowftp";
    std::optional<std::filesystem::path> home = "/home/test";
    void emit(const std::string&, const Json&) override {}
    Result<std::filesystem::path> home_dir() const override {
        if (!home) return fail("unknown path");
        return *home;
    }
    Result<std::filesystem::path> app_data_dir() const override {
        if (!data_dir) return fail("unknown path");
        return *data_dir;
    }
};

}  // namespace tarrow::testing
