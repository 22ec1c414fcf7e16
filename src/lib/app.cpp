#include "lib/app.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarrow {

bool App::wind_down(std::chrono::milliseconds grace) {
    struct Ended {
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
    };
    auto ended = std::make_shared<Ended>();
    // The waiting happens on a thread of its own, so that nothing it waits for (a command
    // stuck on the network, a session's connection going away) can stretch the grace.
    std::thread closer([this, ended] {
        runtime_.wait_idle();
        std::map<std::string, std::shared_ptr<Session>> sessions;
        if (auto locked = state_.sessions.lock()) sessions.swap(**locked);
        sessions.clear();  // outside the lock: each closes its job channel
        worker_threads_.join_all();
        std::lock_guard<std::mutex> lock(ended->mutex);
        ended->ended = true;
        ended->cv.notify_all();
    });
    const auto cleanup = std::min<std::chrono::milliseconds>(kTransferCleanup, grace / 2);
    bool done = false;
    auto wait = [&](std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(ended->mutex);
        return ended->cv.wait_for(lock, limit, [&] { return ended->ended; });
    };
    done = wait(grace - cleanup);
    if (!done) {
        worker_threads_.stop_transfers();
        // A command stuck on a silent server would hold the tasks (and so the end of the
        // sessions) past the grace: its waits end as at a disconnect.
        if (auto sessions = state_.sessions.lock())
            for (auto& [id, session] : **sessions) session->cut->store(true);
        done = wait(cleanup);
    }
    if (done) {
        closer.join();
    } else {
        closer.detach();
    }
    return done;
}

}  // namespace tarrow
