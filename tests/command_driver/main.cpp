// command_driver: the command layer with a headless shell. One JSON request a line on
// standard input, {"id": <any, optional>, "cmd": "<name>", "args": {...}}; one line per
// reply, {"id": <same>, "ok": <value>} or {"id": <same>, "err": "<text>"}, and one line
// per event, {"event": "<name>", "payload": {...}}. Requests run as the real shell runs
// them: inline commands on this (reading) thread, task commands on the runtime. At the
// end of input, as the application at the end of its loop, it gives outstanding replies
// and transfer workers one grace period together, then exits 0; a reply still missing
// then (a server that never answers) is never written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/commands/handle_invoke.hpp"
#include "json/json_reader.hpp"
#include "lib/startup.hpp"
#include "lib/local/user_folders.hpp"

namespace {

using tarrow::Json;

std::timed_mutex out_mutex;

void print_text(const std::string& text) {
    std::lock_guard<std::timed_mutex> lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_line(const Json& line) { print_text(tarrow::json_text(line)); }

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

void handle_line(tarrow::App& app, const std::string& line) {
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

    tarrow::InvokeRequest request;
    request.cmd = name;
    request.args_json = std::move(args_json);
    request.reply = [id](tarrow::Result<tarrow::ReplyValue> result) {
        Json out = answer(id);
        if (result && std::holds_alternative<tarrow::StreamedListing>(*result)) {
            // A listing, written whole here: it takes the place of the null, the last value.
            out["ok"] = nullptr;
            std::string text = tarrow::json_text(out);
            text.replace(text.size() - 5, 4, tarrow::reply_text(std::move(*result)));
            return print_text(text);
        }
        if (result) {
            out["ok"] = std::move(std::get<Json>(*result));
        } else {
            out["err"] = result.error();
        }
        print_line(out);
    };
    if (!tarrow::handle_invoke(app.commands(), std::move(request))) reject(id, "command " + name + " not found");
}

}  // namespace

int main() {
    tarrow::ignore_broken_pipe();
    HeadlessShell shell;
    {
        tarrow::App app(shell);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            handle_line(app, line);
        }
        if (!app.wind_down()) {
            // Something still runs and uses the App: leave without destroying it, but
            // never in the middle of a line (the wait is bounded: a reader that stopped
            // reading could hold a writer up for ever).
            (void)out_mutex.try_lock_for(std::chrono::seconds(1));
            std::_Exit(0);
        }
    }
    return 0;
}
