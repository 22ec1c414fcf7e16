#pragma once
// Several processes writing one file at once, and a reader in this one meanwhile: the
// tests of the locks that hold across processes.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace tarrow::test {

// Forks `count` children, each running `write(index)` and exiting 0 when it answered
// true; runs `read` over and over until all have ended. False when a fork failed or a
// child did not exit 0.
inline bool run_forked_writers(int count, const std::function<bool(int index)>& write, const std::function<void()>& read) {
    std::vector<pid_t> children;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child < 0) {
            ok = false;
            break;
        }
        if (child == 0) _exit(write(i) ? 0 : 1);
        children.push_back(child);
    }
    for (std::size_t live = children.size(); live > 0;) {
        read();
        for (pid_t& child : children) {
            int status = 0;
            if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
                ok &= WIFEXITED(status) && WEXITSTATUS(status) == 0;
                child = -1;
                --live;
            }
        }
    }
    return ok;
}

}  // namespace tarrow::test
