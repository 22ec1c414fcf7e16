#pragma once
// A command driver kept running for a whole conversation: requests go in one at a time
// (or several before any answer), replies and events are read as they come, so a test
// can use what one reply says (a session id, a host-key fingerprint) in the next request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/shell_port.hpp"

extern char** environ;

namespace tarrow::driver {

struct Line {
    std::string raw;
    Json json;
};

class DriverProcess {
public:
    // Starts the driver with the current environment, `set` overriding and `unset` removing variables.
    DriverProcess(const std::map<std::string, std::string>& set, const std::vector<std::string>& unset = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (set.count(key) || std::find(unset.begin(), unset.end(), key) != unset.end()) continue;
            env.push_back(entry);
        }
        for (const auto& [k, v] : set) env.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        std::string path = TARROW_COMMAND_DRIVER;
        char* argv[] = {path.data(), nullptr};
        int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in_pipe[0]);
        close(out_pipe[1]);
        if (rc != 0) {
            ADD_FAILURE() << "could not start the driver";
            close(in_pipe[1]);
            close(out_pipe[0]);
            pid_ = -1;
            return;
        }
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        reader_ = std::thread([this] { read_output(); });
    }

    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    ~DriverProcess() {
        if (pid_ > 0 && !finished_) {
            // A test that stopped early: do not wait for outstanding network replies.
            kill(pid_, SIGKILL);
            finish();
        }
    }

    pid_t pid() const { return pid_; }

    // Writes one request and answers its id.
    int send(const std::string& cmd, const Json& args = Json::object()) {
        int id = next_id_++;
        Json request = Json::object();
        request["id"] = id;
        request["cmd"] = cmd;
        request["args"] = args;
        send_raw(request.dump());
        return id;
    }

    void send_raw(const std::string& line) { write_input(line + "\n"); }

    // Writes bytes as they are (a last line may lack its line break).
    void write_input(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "the driver stopped reading";
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // The reply line for a request id, waiting for it (an empty object when none came).
    Line reply(int id, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto found = wait_for([id](const Line& l) { return l.json.contains("id") && l.json["id"] == id; }, limit);
        if (!found) {
            ADD_FAILURE() << "no reply to request " << id << "; output so far:\n" << raw();
            return Line{"", Json::object()};
        }
        return *found;
    }

    // Sends and waits for the reply.
    Line call(const std::string& cmd, const Json& args = Json::object()) { return reply(send(cmd, args)); }

    // The first line that satisfies `match`, waiting up to `limit` for it.
    std::optional<Line> wait_for(const std::function<bool(const Line&)>& match,
                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        std::optional<Line> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_)
                if (match(l)) {
                    found = l;
                    return true;
                }
            return eof_;
        });
        return found;
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::string raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }

    // Closes the driver's input and waits until it has answered everything and ended.
    int finish() {
        if (finished_) return status_;
        finished_ = true;
        if (in_ >= 0) close(in_);
        in_ = -1;
        if (reader_.joinable()) reader_.join();
        if (out_ >= 0) close(out_);
        out_ = -1;
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    void read_output() {
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            raw_.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string text = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                Json parsed = Json::parse(text, nullptr, false);
                EXPECT_FALSE(parsed.is_discarded()) << "not one JSON value a line: " << text;
                lines_.push_back(Line{text, parsed});
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(pending.empty()) << "output ends inside a line: " << pending;
        eof_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int next_id_ = 1;
    bool finished_ = false;
    int status_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
    std::string raw_;
    bool eof_ = false;
};

}  // namespace tarrow::driver
