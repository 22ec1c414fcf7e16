// enqueue_transfer and cancel_transfer against the shared state, and whole sessions:
// the command queues, the worker thread runs, events come back per transfer.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/transfers/cancel_transfer.hpp"
#include "lib/transfers/enqueue_transfer.hpp"
#include "lib/sessions/find_session.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

namespace fs = std::filesystem;

// Adds a session the way connect does: number drawn, channel made, worker started.
std::string add_session(App& app, RecordingShell& shell, std::shared_ptr<FakeServer> server) {
    // The two ends part here: the sender stays in the session, the receiver goes to the worker.
    // Dropping the last reference to the session therefore closes the channel, which is how the
    // tests end a worker.
    auto [sender, receiver] = TransferChannel::make();
    auto session = std::make_shared<Session>();
    session->jobs = std::move(sender);
    // Waited for by the App, which the tests destroy before the shell.
    EXPECT_TRUE(start_transfer_worker(shell, ConnParams{}, ConnectPaths{}, std::move(receiver), fake_opener(server),
                                      app.worker_threads()));
    // Sessions and transfers draw from one counter, so in a fresh App the first session is "s1"
    // and the first transfer after it gets id 2.
    std::string id = "s" + std::to_string(app.state().draw_id());
    (**app.state().sessions.lock())[id] = std::move(session);
    return id;
}

// Takes the session out of the map. If the map held the last reference, the sender goes with it
// and the worker sees a closed channel once it has drained its queue.
void remove_session(App& app, const std::string& id) { (**app.state().sessions.lock()).erase(id); }

// Waits (bounded) until the worker has logged its connection out, i.e. it has ended.
bool wait_closed(const std::shared_ptr<FakeServer>& server) {
    // 2000 rounds of 5 ms bound the wait to about ten seconds, so a worker that never ends fails
    // the test instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
        {
            // The inner block releases the mutex before the sleep, so the wait does not keep other
            // users of the server out.
            std::lock_guard lock(server->mutex);
            if (server->closes > 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(EnqueueTransfer, UnknownSessionIsNotConnectedAndDrawsNothing) {
    RecordingShell shell;
    App app(shell);
    auto result = enqueue_transfer(app.state(), app.shell(), "s1", TransferDirection::upload, "/l", "/r", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not connected");
    // A counter still at 0 shows that the session is looked up before an id is drawn. A refused
    // call leaves no gap, no event and no cancel flag behind.
    EXPECT_EQ(app.state().next_id.load(), 0u);
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE((*app.state().cancel_flags.lock())->empty());
}

// The numbers run session 1, transfer 2, a bare draw 3, transfer 4. The draw in the middle shows
// that transfer ids may skip values when something else takes a number.
TEST(EnqueueTransfer, IdsComeFromTheCounterSessionsShareAndQueuedComesFirst) {
    RecordingShell shell;
    App app(shell);
    auto server = std::make_shared<FakeServer>();
    TempDir tmp;
    server->put_file("/f", "file");
    std::string s1 = add_session(app, shell, server);
    EXPECT_EQ(s1, "s1");
    auto first = enqueue_transfer(app.state(), app.shell(), s1, TransferDirection::download, tmp / "f1", "/f", false);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 2u);
    std::string s3 = "s" + std::to_string(app.state().draw_id());  // a connect in between takes a number
    auto second = enqueue_transfer(app.state(), app.shell(), s1, TransferDirection::download, tmp / "f2", "/f", false);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 4u);
    ASSERT_TRUE(shell.wait_final({2, 4}));
    for (std::uint64_t id : {2u, 4u}) {
        auto events = shell.events_for(id);
        // The second argument is true where jobs went through enqueue_transfer, which sends
        // "queued" first. The worker tests pass false because they put jobs into the channel
        // directly.
        expect_lifecycle(events, true);
        EXPECT_EQ(events[0].json, fmt::format(R"({{"id":{},"state":"queued","transferred":0,"total":null,"current":null,"message":null}})", id));
        EXPECT_EQ(events.back().state, "done");
    }
    EXPECT_EQ(read_file(tmp / "f2"), "file");
    // The flag of a finished transfer is still in the map, so an entry there does not mean that
    // the transfer is running.
    EXPECT_TRUE((*app.state().cancel_flags.lock())->contains(2));
    // This has to come before the wait: while the session holds the sender the channel stays open,
    // and the worker would go on waiting for jobs without logging out.
    remove_session(app, s1);
    EXPECT_TRUE(wait_closed(server));
}

TEST(EnqueueTransfer, AGoneWorkerIsReportedAfterQueued) {
    RecordingShell shell;
    App app(shell);
    auto session = std::make_shared<Session>();
    {
        // The sender is moved out and survives the block; the receiver is destroyed at its end, so
        // a later send has nobody to reach.
        auto [sender, receiver] = TransferChannel::make();
        session->jobs = std::move(sender);
    }  // the receiving end is gone, as after a worker that died
    (**app.state().sessions.lock())["s7"] = session;
    auto result = enqueue_transfer(app.state(), app.shell(), "s7", TransferDirection::upload, "/l", "/r", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Transfer worker stopped");
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].state, "queued");
    // The session was put into the map by hand without drawing a number, so the transfer gets the
    // first id, 1.
    EXPECT_EQ(events[0].id, 1u);
    // The flag is registered before the job is sent and is not taken back when the send fails.
    EXPECT_TRUE((*app.state().cancel_flags.lock())->contains(1));
}

TEST(EnqueueTransfer, PoisonedLocksAreReportedAsSuch) {
    RecordingShell shell;
    App app(shell);
    auto session = std::make_shared<Session>();
    // The receiver stays alive for the whole test, so a failure here can't be mistaken for a
    // stopped worker.
    auto [sender, receiver] = TransferChannel::make();
    session->jobs = std::move(sender);
    (**app.state().sessions.lock())["s1"] = session;
    // Poisoning the flags alone lets the session lookup succeed, so the call fails at its next
    // lock. The spent id and the missing event below then fix the order: look up the session, draw
    // the id, register the flag, send "queued".
    app.state().cancel_flags.poison();
    auto result = enqueue_transfer(app.state(), app.shell(), "s1", TransferDirection::upload, "/l", "/r", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(app.state().next_id.load(), 1u) << "the id is spent";
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(cancel_transfer(app.state(), 1).error(), "poisoned lock: another task failed inside");

    // Poisoned last, because otherwise enqueue_transfer above would already have failed at the
    // session lookup.
    app.state().sessions.poison();
    EXPECT_EQ(find_session(app.state(), "s1").error(), "poisoned lock: another task failed inside");
}

// A bare AppState is enough, without an App or worker: cancelling sets a shared flag, and noticing
// it is left to whoever runs the job.
TEST(CancelTransfer, SetsTheFlagOfAKnownIdAndIgnoresOthers) {
    AppState state;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (**state.cancel_flags.lock())[5] = flag;
    // An id without a flag counts as success, so a caller need not know whether the transfer
    // exists.
    EXPECT_TRUE(cancel_transfer(state, 99));
    EXPECT_FALSE(flag->load());
    EXPECT_TRUE(cancel_transfer(state, 5));
    EXPECT_TRUE(cancel_transfer(state, 5));
    EXPECT_TRUE(flag->load());
    // Still one entry: looking up 99 must not insert it, as the map's operator[] would.
    EXPECT_EQ((*state.cancel_flags.lock())->size(), 1u);
}

TEST(TransferSession, QueuedJobsStillRunAfterDisconnectAndCancelReachesAWaitingJob) {
    RecordingShell shell;
    App app(shell);
    auto server = std::make_shared<FakeServer>();
    TempDir tmp;
    server->put_file("/slow.bin", pattern_bytes(6 * kChunkSize, 8));
    server->put_file("/after.txt", "after");
    // Hold the first job in its first chunk until the second one has been cancelled.
    std::atomic<bool> release{false};
    // Installed before add_session starts the worker, so the worker thread can't be reading the
    // callback while it is being set.
    server->on_chunk = [&](const std::string& path, int chunk) {
        if (path == "/slow.bin" && chunk == 0)
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::string sid = add_session(app, shell, server);
    auto a = *enqueue_transfer(app.state(), app.shell(), sid, TransferDirection::download, tmp / "slow.bin", "/slow.bin", false);
    auto b = *enqueue_transfer(app.state(), app.shell(), sid, TransferDirection::download, tmp / "never.txt", "/after.txt", false);
    auto c = *enqueue_transfer(app.state(), app.shell(), sid, TransferDirection::download, tmp / "after.txt", "/after.txt", false);
    ASSERT_TRUE(cancel_transfer(app.state(), b));
    remove_session(app, sid);  // disconnect: the channel closes behind the queued jobs
    EXPECT_FALSE(find_session(app.state(), sid));
    // Released after both the cancel and the disconnect. Until then the worker is stuck in the
    // first job, so the second is certain to be cancelled while waiting and the third is certain
    // to outlive its session.
    release = true;
    ASSERT_TRUE(shell.wait_final({a, b, c}));
    EXPECT_EQ(shell.events_for(a).back().state, "done");
    // There is no "active" in between: the worker looks at the flag before it reports a job as
    // started.
    EXPECT_EQ(states_of(shell.events_for(b)), (std::vector<std::string>{"queued", "cancelled"}));
    EXPECT_EQ(shell.events_for(c).back().state, "done");
    EXPECT_FALSE(fs::exists(tmp / "never.txt"));
    EXPECT_EQ(read_file(tmp / "after.txt"), "after");
    EXPECT_TRUE(wait_closed(server)) << "the worker logs out and ends once its queue is empty";
    EXPECT_EQ(server->opens, 1);
}

TEST(TransferSession, TwoSessionsAtOnceKeepTheirEventsApart) {
    RecordingShell shell;
    App app(shell);
    TempDir tmp;
    std::vector<std::shared_ptr<FakeServer>> servers;
    std::vector<std::string> sessions;
    // Each session has its own server, and the 1 ms delay per chunk stretches the transfers so
    // that the two workers overlap. Sizes and seeds differ by file: session 1, file 2 has two
    // bytes more than three chunks and seed 12.
    for (int s = 0; s < 2; ++s) {
        auto server = std::make_shared<FakeServer>();
        server->chunk_delay = std::chrono::milliseconds(1);
        for (int f = 0; f < 4; ++f)
            server->put_file(fmt::format("/srv{}/f{}.bin", s, f), pattern_bytes(3 * kChunkSize + f, s * 10 + f));
        servers.push_back(server);
        sessions.push_back(add_session(app, shell, server));
    }
    std::map<std::uint64_t, int> owner;
    // With the files in the outer loop the ids alternate. The sessions took 1 and 2, so session 0
    // gets 3, 5, 7, 9 and session 1 gets 4, 6, 8, 10.
    for (int f = 0; f < 4; ++f)
        for (int s = 0; s < 2; ++s) {
            auto id = enqueue_transfer(app.state(), app.shell(), sessions[s], TransferDirection::download,
                                       tmp / fmt::format("s{}/f{}.bin", s, f), fmt::format("/srv{}/f{}.bin", s, f),
                                       false);
            ASSERT_TRUE(id);
            EXPECT_FALSE(owner.contains(*id)) << "ids are unique across sessions";
            owner[*id] = s;
        }
    std::vector<std::uint64_t> ids;
    for (const auto& [id, s] : owner) ids.push_back(id);
    ASSERT_TRUE(shell.wait_final(ids));
    for (const auto& [id, s] : owner) {
        auto events = shell.events_for(id);
        expect_lifecycle(events, true);
        EXPECT_EQ(events.back().state, "done");
        for (const Seen& seen : events) {
            // Events that name no file, such as "queued", have nothing to compare. The others must
            // name a path below their own session's folder.
            if (seen.current) {
                EXPECT_TRUE(seen.current->starts_with(fmt::format("/srv{}/", s))) << *seen.current;
            }
        }
    }
    for (int s = 0; s < 2; ++s) {
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(read_file(tmp / fmt::format("s{}/f{}.bin", s, f)), pattern_bytes(3 * kChunkSize + f, s * 10 + f));
        remove_session(app, sessions[s]);
        EXPECT_TRUE(wait_closed(servers[s]));
    }
    // Each session's jobs ran in the order they were queued.
    for (int s = 0; s < 2; ++s) {
        std::vector<std::uint64_t> done_order;
        for (const Seen& seen : shell.events())
            if (seen.state == "done" && owner[seen.id] == s) done_order.push_back(seen.id);
        // Ids rise in the order of queueing, so a sorted list of finished ids means first in,
        // first out. The size is checked too because an empty list also counts as sorted.
        EXPECT_TRUE(std::is_sorted(done_order.begin(), done_order.end()));
        EXPECT_EQ(done_order.size(), 4u);
    }
}

}  // namespace
}  // namespace tarrow::transfer_test
