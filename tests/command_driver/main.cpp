// command_driver: the command layer with a headless shell. One JSON request a line on
// standard input, {"id": <any, optional>, "cmd": "<name>", "args": {...}}; one line per
// reply, {"id": <same>, "ok": <value>} or {"id": <same>, "err": "<text>"}, and one line
// per event, {"event": "<name>", "payload": {...}}. Requests run as the real shell runs
// them: inline commands on this (reading) thread, task commands on the runtime. At the
// end of input it waits for every outstanding reply, then exits 0.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/handle_invoke.hpp"
#include "lib/json_reader.hpp"
#include "lib/startup.hpp"
#include "lib/user_folders.hpp"

namespace {

using tarrow::Json;

std::mutex out_mutex;

void print_line(const Json& line) {
    std::string text = tarrow::json_text(line);
    std::lock_guard<std::mutex> lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class HeadlessShell : public tarrow::ShellPort {
public:
    void emit(const std::string& event, const Json& payload) override {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        print_line(line);
    }
    tarrow::Result<std::filesystem::path> home_dir() const override { return tarrow::user_home_dir(); }
    tarrow::Result<std::filesystem::path> app_data_dir() const override { return tarrow::user_app_data_dir(); }
};

class Outstanding {
public:
    void add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--count_ == 0) zero_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        zero_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::size_t count_ = 0;
};

Json answer(const std::optional<Json>& id) {
    Json line = Json::object();
    if (id) line["id"] = *id;
    return line;
}

void reject(const std::optional<Json>& id, const std::string& text) {
    Json line = answer(id);
    line["err"] = text;
    print_line(line);
}

void handle_line(tarrow::App& app, Outstanding& outstanding, const std::string& line) {
    if (line.size() > tarrow::kJsonTextLimit)
        return reject(std::nullopt, "malformed request: larger than " + std::string(tarrow::kJsonTextLimitText));
    std::optional<Json> id;
    std::string name;
    std::string args_json;
    {
        // The request's own tree is gone before the command reads its arguments.
        tarrow::JsonDoc doc = tarrow::read_json(line);
        const tarrow::JsonNode* root = doc.root();
        if (doc.error || !root || root->kind != tarrow::JsonNode::Kind::object) {
            std::string why = doc.error ? doc.error->message + tarrow::json_position_suffix(line, doc.error->offset)
                                        : "a request is one JSON object";
            return reject(std::nullopt, "malformed request: " + why);
        }
        const tarrow::JsonNode* cmd = nullptr;
        const tarrow::JsonNode* args = nullptr;
        for (tarrow::JsonMember member : tarrow::JsonMembers(*root)) {
            std::string_view key = doc.string(*member.key);
            if (key == "id") id = tarrow::json_from_node(doc, *member.value);
            if (key == "cmd") cmd = member.value;
            if (key == "args") args = member.value;
        }
        if (!cmd || cmd->kind != tarrow::JsonNode::Kind::string)
            return reject(id, "malformed request: \"cmd\" must be a command name");
        name = doc.string(*cmd);
        args_json = args ? line.substr(args->begin, args->end - args->begin) : std::string("{}");
    }

    outstanding.add();
    tarrow::InvokeRequest request;
    request.cmd = name;
    request.args_json = std::move(args_json);
    request.reply = [id, &outstanding](tarrow::Result<Json> result) {
        Json out = answer(id);
        if (result) {
            out["ok"] = std::move(*result);
        } else {
            out["err"] = result.error();
        }
        print_line(out);
        outstanding.done();
    };
    if (!tarrow::handle_invoke(app, std::move(request))) {
        outstanding.done();
        reject(id, "command " + name + " not found");
    }
}

}  // namespace

int main() {
    tarrow::ignore_broken_pipe();
    HeadlessShell shell;
    Outstanding outstanding;
    {
        tarrow::App app(shell);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            handle_line(app, outstanding, line);
        }
        outstanding.wait();
    }
    return 0;
}
