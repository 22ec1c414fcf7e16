// The transfer worker against an in-memory server: event sequences, job order,
// cancelling, the worker's own connection, file and folder transfers, and the
// guards that keep a folder download inside the folder the user chose.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs the worker synchronously: a test adds jobs, may set their flags, calls run, and then reads
// the events without waiting or locking, since the worker has returned by then.
struct Harness {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    RecordingShell shell;
    std::vector<TransferJob> jobs;
    // Raised before use, so the first job gets id 11. It is not reset by run, which keeps ids
    // distinct when one harness runs twice.
    std::uint64_t next_id = 10;

    std::uint64_t add(TransferDirection direction, std::string local, std::string remote, bool is_dir = false) {
        jobs.push_back(make_job(++next_id, direction, std::move(local), std::move(remote), is_dir));
        return jobs.back().id;
    }
    // Hands out the flag that the queued job shares, or null for an unknown id. It must be asked
    // for before run, which empties the job list.
    CancelFlag flag(std::uint64_t id) {
        for (const TransferJob& job : jobs)
            if (job.id == id) return job.cancel;
        return nullptr;
    }
    // Queues every job, closes the channel and runs the worker to its end on this thread.
    void run() {
        auto [sender, receiver] = TransferChannel::make();
        // Sends copies; a copy shares its cancel flag with the original, so a flag taken earlier
        // still reaches the running job. A failed assertion leaves run alone, not the calling
        // test.
        for (const TransferJob& job : jobs) ASSERT_TRUE(sender.send(job));
        { auto gone = std::move(sender); }
        // Returns only because the sender was destroyed above: the worker takes the jobs still in
        // the channel and then finds it closed. With the sender alive this call would block for
        // ever.
        transfer_worker(shell, ConnParams{}, ConnectPaths{}, std::move(receiver), fake_opener(server));
        // Without this a second run would send the finished jobs again.
        jobs.clear();
    }
    std::vector<Seen> events(std::uint64_t id) { return shell.events_for(id); }
};

TEST(TransferWorker, SingleFilesUpAndDownWithTheirEventsOnOneConnection) {
    TempDir tmp;
    Harness h;
    std::string data = pattern_bytes(200'000, 1);
    write_file(tmp / "up.bin", data);
    std::uint64_t up = h.add(TransferDirection::upload, tmp / "up.bin", "/up.bin");
    // This job reads what the upload before it stored, so it depends on the job order. The folders
    // new and deeper don't exist yet and have to be made by the worker.
    std::uint64_t down = h.add(TransferDirection::download, tmp / "new/deeper/down.bin", "/up.bin");
    h.run();

    EXPECT_EQ(h.server->file("/up.bin"), data);
    EXPECT_EQ(read_file(tmp / "new/deeper/down.bin"), data);

    // The current file is named by its source: the local path for an upload, the remote path for a
    // download.
    for (auto [id, current] : {std::pair{up, tmp / "up.bin"}, std::pair{down, std::string("/up.bin")}}) {
        auto events = h.events(id);
        expect_lifecycle(events, false);
        // Asserted rather than expected, since the checks below index into the list.
        ASSERT_GE(events.size(), 3u);
        // The job's start, then the file's start naming it, then the end.
        EXPECT_EQ(events[0].json, fmt::format(R"({{"id":{},"state":"active","transferred":0,"total":null,"current":null,"message":null}})", id));
        EXPECT_EQ(events[1].state, "active");
        EXPECT_EQ(events[1].current, current);
        EXPECT_EQ(events[1].total, data.size());
        EXPECT_EQ(events[1].transferred, 0u);
        EXPECT_EQ(events.back().json, fmt::format(R"({{"id":{},"state":"done","transferred":{},"total":{},"current":null,"message":null}})", id, data.size(), data.size()));
    }
    // Jobs run one after another in the order they were sent.
    auto all = h.shell.events();
    EXPECT_EQ(all.front().id, up);
    EXPECT_EQ(all.back().id, down);
    // Together the two jobs account for all recorded events, so none carries a foreign id.
    EXPECT_EQ(h.events(up).size() + h.events(down).size(), all.size());
    std::size_t last_up = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == up) last_up = i;
    // If the upload's events come first without a gap, its last index plus one equals their
    // number: three events would end at index 2. An interleaved download event would push the
    // index up.
    EXPECT_EQ(last_up + 1, h.events(up).size());

    // One connection for both jobs, logged out when the worker ends.
    EXPECT_EQ(h.server->opens, 1);
    EXPECT_EQ(h.server->closes, 1);
}

// 24 chunks at 15 ms take about 360 ms, long enough for the 120 ms limit to let a report through
// but far too short for one report per chunk.
TEST(TransferWorker, ProgressIsReportedAtMostEvery120Milliseconds) {
    TempDir tmp;
    Harness h;
    h.server->put_file("/slow.bin", pattern_bytes(24 * kChunkSize, 2));
    h.server->chunk_delay = milliseconds(15);
    std::uint64_t id = h.add(TransferDirection::download, tmp / "slow.bin", "/slow.bin");
    h.run();

    auto events = h.events(id);
    expect_lifecycle(events, false);
    ASSERT_GE(events.size(), 4u) << "a file of about 360 ms gives at least one progress report";
    // events[1] is the file's start; everything between it and the end is progress.
    std::uint64_t last_transferred = 0;
    // Starts after the job's start and the file's start and stops before the final event, which is
    // not held to the interval. The first report is measured against the file's start.
    for (std::size_t i = 2; i + 1 < events.size(); ++i) {
        // The worker reads its clock a moment before the event is recorded, and on a busy
        // machine (the whole suite runs in parallel) that moment can be several
        // milliseconds; reports sent per chunk would be 15 ms apart.
        EXPECT_GE(events[i].at - events[i - 1].at, milliseconds(100)) << "report " << i;
        EXPECT_EQ(events[i].current, "/slow.bin");
        EXPECT_EQ(events[i].total, 24 * kChunkSize);
        EXPECT_GT(events[i].transferred, last_transferred);
        // Progress is counted in whole chunks, so a value in between would mean that bytes were
        // counted before their chunk was finished.
        EXPECT_EQ(events[i].transferred % kChunkSize, 0u);
        last_transferred = events[i].transferred;
    }
}

TEST(TransferWorker, CancelBeforeStartGivesOneEventAndNoConnection) {
    TempDir tmp;
    Harness h;
    h.server->put_file("/a", "abc");
    std::uint64_t id = h.add(TransferDirection::download, tmp / "a", "/a");
    // Set before the worker exists, so the very first look at the flag finds it. The job must then
    // end without "active", without a connection and without creating the local file.
    h.flag(id)->store(true);
    h.run();
    auto events = h.events(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json, fmt::format(R"({{"id":{},"state":"cancelled","transferred":0,"total":null,"current":null,"message":null}})", id));
    EXPECT_EQ(h.server->opens, 0);
    EXPECT_FALSE(fs::exists(tmp / "a"));
}

TEST(TransferWorker, CancelMidFileKeepsTheConnectionAndLeavesNoPartialFile) {
    TempDir tmp;
    Harness h;
    const std::string big = pattern_bytes(10 * kChunkSize, 3);
    h.server->put_file("/big.bin", big);
    write_file(tmp / "big-up.bin", big);
    write_file(tmp / "existing.bin", "what the user had before");
    write_file(tmp / "next.txt", "next");

    std::uint64_t down = h.add(TransferDirection::download, tmp / "existing.bin", "/big.bin");
    std::uint64_t up = h.add(TransferDirection::upload, tmp / "big-up.bin", "/big-up.bin");
    std::uint64_t after = h.add(TransferDirection::upload, tmp / "next.txt", "/next.txt");
    // Copied out now because the callback below needs them while the worker runs, after the jobs
    // have been handed over.
    CancelFlag down_flag = h.flag(down), up_flag = h.flag(up);
    // Chunks are numbered from 0, so the flag goes up at the third of ten, with a good part of the
    // file still to come. The callback runs inside the transfer, which makes the moment of the
    // cancel exact.
    h.server->on_chunk = [&](const std::string& path, int chunk) {
        if (chunk == 2 && path == "/big.bin") down_flag->store(true);
        if (chunk == 2 && path == "/big-up.bin") up_flag->store(true);
    };
    h.run();

    for (std::uint64_t id : {down, up}) {
        auto events = h.events(id);
        expect_lifecycle(events, false);
        // The final event goes back to zero bytes and null total, whatever had been moved before
        // the cancel.
        EXPECT_EQ(events.back().json, fmt::format(R"({{"id":{},"state":"cancelled","transferred":0,"total":null,"current":null,"message":null}})", id));
    }
    // The file the user already had is untouched; nothing of the cancelled one is left.
    EXPECT_EQ(read_file(tmp / "existing.bin"), "what the user had before");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The whole listing is compared, so a leftover temporary file under any name would show. It is
    // sorted first because directory iteration has no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"big-up.bin", "existing.bin", "next.txt"}));
    EXPECT_FALSE(h.server->has("/big-up.bin"));
    // The next job runs on the connection the cancelled ones kept.
    EXPECT_EQ(h.events(after).back().state, "done");
    EXPECT_EQ(h.server->file("/next.txt"), "next");
    // A cancel leaves the connection usable, unlike a failure, so three jobs need one login.
    EXPECT_EQ(h.server->opens, 1);
}

// After an error in the middle of a file the state of the connection is unknown, so the worker
// gives it up and opens another for the next job. The older local copy must survive, as it does
// after a cancel.
TEST(TransferWorker, AFailedJobDropsTheConnectionAndTheNextOneReconnects) {
    TempDir tmp;
    Harness h;
    h.server->put_file("/a.bin", pattern_bytes(3 * kChunkSize, 4));
    h.server->put_file("/b.txt", "b");
    h.server->transfer_failures["/a.bin"] = {1, "Read failed: connection reset"};
    write_file(tmp / "a.bin", "older copy");
    std::uint64_t bad = h.add(TransferDirection::download, tmp / "a.bin", "/a.bin");
    std::uint64_t good = h.add(TransferDirection::download, tmp / "b.txt", "/b.txt");
    h.run();

    EXPECT_EQ(h.events(bad).back().json, fmt::format(R"({{"id":{},"state":"error","transferred":0,"total":null,"current":null,"message":"Read failed: connection reset"}})", bad));
    EXPECT_EQ(read_file(tmp / "a.bin"), "older copy");
    EXPECT_EQ(h.events(good).back().state, "done");
    EXPECT_EQ(read_file(tmp / "b.txt"), "b");
    // The failed connection was dropped without a logout; the second one was logged out.
    EXPECT_EQ(h.server->opens, 2);
    EXPECT_EQ(h.server->closes, 1);
}

// The single listed failure is used up by the first job. That job ends in an error without a
// second attempt, and the next one makes a fresh attempt that succeeds.
TEST(TransferWorker, AConnectFailureFailsTheJobAndTheNextJobTriesAgain) {
    TempDir tmp;
    Harness h;
    h.server->put_file("/x", "x");
    h.server->connect_failures = {"Login failed: bad password"};
    std::uint64_t first = h.add(TransferDirection::download, tmp / "x1", "/x");
    std::uint64_t second = h.add(TransferDirection::download, tmp / "x2", "/x");
    h.run();
    EXPECT_EQ(states_of(h.events(first)), (std::vector<std::string>{"active", "error"}));
    EXPECT_EQ(h.events(first).back().message, "Login failed: bad password");
    EXPECT_EQ(h.events(second).back().state, "done");
    EXPECT_EQ(read_file(tmp / "x2"), "x");
    // The fake counts successful connections here: two attempts were made, one was opened.
    EXPECT_EQ(h.server->opens, 1);
}

// All cases go through one run, so the test also shows that a failed job does not hold up those
// behind it. The expected text is the path that failed, then the system's wording and error
// number.
TEST(TransferWorker, LocalFileFailuresNameThePath) {
    TempDir tmp;
    Harness h;
    fs::create_directories(tmp / "a-folder");
    write_file(tmp / "plain-file", "not a folder");
    h.server->put_file("/f", "data");
    h.server->list_failures["/unlistable"] = "Could not list /unlistable";
    fs::create_directories(tmp / "with-dangling");
    write_file(tmp / "with-dangling/fine", "x");
    // A link to a path that does not exist: the directory listing shows the entry, but following
    // it fails.
    fs::create_symlink(tmp / "nowhere", tmp / "with-dangling/gone");

    struct Case {
        TransferDirection direction;
        std::string local, remote;
        bool is_dir;
        std::string message;
    };
    // The path in the message is the one the failing step worked on, not always the job's. For
    // plain-file/below the parent already exists as a file, so plain-file is named; for
    // plain-file/deeper/below the parent is plain-file/deeper, which can't be made below a file.
    const std::vector<Case> cases = {
        {TransferDirection::upload, tmp / "missing.txt", "/m", false, tmp / "missing.txt" + ": No such file or directory (os error 2)"},
        {TransferDirection::download, tmp / "a-folder", "/f", false, tmp / "a-folder" + ": Is a directory (os error 21)"},
        {TransferDirection::download, tmp / "plain-file/below", "/f", false, tmp / "plain-file" + ": File exists (os error 17)"},
        {TransferDirection::download, tmp / "plain-file/deeper/below", "/f", false,
         tmp / "plain-file/deeper" + ": Not a directory (os error 20)"},
        {TransferDirection::upload, tmp / "plain-file", "/tree", true, tmp / "plain-file" + ": Not a directory (os error 20)"},
        {TransferDirection::upload, tmp / "no-such-folder", "/tree", true,
         tmp / "no-such-folder" + ": No such file or directory (os error 2)"},
        // An entry the walk cannot read ends the job naming it, before anything is sent.
        {TransferDirection::upload, tmp / "with-dangling", "/tree", true,
         tmp / "with-dangling/gone" + ": No such file or directory (os error 2)"},
        {TransferDirection::download, tmp / "fresh-target", "/unlistable", true, "Could not list /unlistable"},
    };
    std::vector<std::uint64_t> ids;
    for (const Case& c : cases) ids.push_back(h.add(c.direction, c.local, c.remote, c.is_dir));
    h.run();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].local);
        EXPECT_EQ(h.events(ids[i]).back().state, "error");
        EXPECT_EQ(h.events(ids[i]).back().message, cases[i].message);
    }
    // A failed folder upload creates nothing remotely; a folder download makes its target first.
    EXPECT_TRUE(h.server->mkdirs.empty());
    EXPECT_TRUE(fs::is_directory(tmp / "fresh-target"));
}

// A tree with the sizes where chunking goes wrong, an empty folder and a non-ASCII name.
std::map<std::string, std::string> sample_tree() {
    // 65,536 and 65,537 bytes lie on and just past a power of two, and 3 MiB plus 17 gives a long
    // file with a short tail. Folders appear through the paths alone, so an empty folder has to be
    // added separately.
    return {
        {"empty.txt", ""},
        {"one.bin", "x"},
        {"exact.bin", pattern_bytes(65'536, 5)},
        {"over.bin", pattern_bytes(65'537, 6)},
        {"sub/big.bin", pattern_bytes(3 * 1024 * 1024 + 17, 7)},
        {"sub/Grüße ☃.txt", "non-ASCII name"},
        {"sub/inner/deep.txt", "deep"},
    };
}

// Flattens a folder into a map from relative path to contents, with "<dir>" for folders, so two
// trees can be compared with one equality. Subfolders are entered, but links to folders are not.
std::map<std::string, std::string> local_tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        out[rel] = entry.is_directory() ? "<dir>" : *read_file(entry.path().string());
    }
    return out;
}

TEST(TransferWorker, FolderRoundTripKeepsEveryByteAndNamesEachFile) {
    TempDir tmp;
    Harness h;
    // The sum over all files, 3,276,837 bytes. Folder jobs report against this total, not against
    // the size of the current file.
    std::uint64_t total = 0;
    for (const auto& [rel, data] : sample_tree()) {
        write_file(tmp / ("src/" + rel), data);
        total += data.size();
    }
    fs::create_directories(tmp / "src/empty-folder");
    h.server->put_dir("/dest");  // an existing remote folder is no obstacle
    std::uint64_t up = h.add(TransferDirection::upload, tmp / "src", "/dest", true);
    // Downloads the folder that the job before it uploaded, so one run covers both directions.
    std::uint64_t down = h.add(TransferDirection::download, tmp / "back", "/dest", true);
    h.run();

    EXPECT_EQ(local_tree(tmp.path() / "back"), local_tree(tmp.path() / "src"));
    EXPECT_TRUE(h.server->is_dir("/dest/empty-folder"));
    EXPECT_EQ(h.server->file("/dest/sub/Grüße ☃.txt"), "non-ASCII name");
    // The top folder is requested first even though it exists, since the folders and files below
    // it depend on it.
    EXPECT_EQ(h.server->mkdirs.front(), "/dest");

    for (auto [id, prefix] : {std::pair{up, tmp / "src/"}, std::pair{down, std::string("/dest/")}}) {
        auto events = h.events(id);
        expect_lifecycle(events, false);
        std::vector<std::string> named;
        // Skips the job's start, which has no total or file yet, and the final event, which names
        // no file.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].total, total);
            ASSERT_TRUE(events[i].current);
            EXPECT_TRUE(events[i].current->starts_with(prefix)) << *events[i].current;
            // Progress reports repeat the name of the current file, so neighbours with the same
            // name are folded into one. What is left is one name per file, seven here, including
            // the empty one.
            if (named.empty() || named.back() != *events[i].current) named.push_back(*events[i].current);
        }
        EXPECT_EQ(named.size(), sample_tree().size()) << "one start report per file";
        EXPECT_EQ(events.back().transferred, total);
        EXPECT_EQ(events.back().total, total);
    }
    EXPECT_EQ(h.server->opens, 1);
}

// With nothing to send the total is 0, not null: null means that the size is not known, while here
// the walk has finished and found no bytes.
TEST(TransferWorker, EmptyFolderUploadMakesTheFolderAndReportsZero) {
    TempDir tmp;
    Harness h;
    fs::create_directories(tmp / "nothing");
    std::uint64_t id = h.add(TransferDirection::upload, tmp / "nothing", "/nothing", true);
    h.run();
    EXPECT_EQ(h.events(id).back().json, fmt::format(R"({{"id":{},"state":"done","transferred":0,"total":0,"current":null,"message":null}})", id));
    EXPECT_TRUE(h.server->is_dir("/nothing"));
}

TEST(TransferWorker, HostileRemoteNamesNeverLeadOutOfTheTarget) {
    struct Case {
        std::string name;
        EntryKind kind;
    };
    // The name with the NUL is built with its length, 7, because a plain literal would end at
    // "esc". The list covers climbing out, a folder naming itself or its parent, and an empty
    // name.
    const std::vector<Case> cases = {
        {"../escape.txt", EntryKind::file}, {"..", EntryKind::dir},       {".", EntryKind::dir},
        {"a/../../escape.txt", EntryKind::file},
        {std::string("esc\0ape", 7), EntryKind::file}, {"", EntryKind::file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and harness per case, so that nothing written by one name can hide in or
        // spoil the check of another.
        TempDir tmp;
        Harness h;
        // The file behind the bad path really exists on the server. If a name got through, the
        // download would have something to write and the tree check would notice.
        h.server->put_file("/evil/../escape.txt", "planted");
        h.server->put_file("/evil/ok.txt", "fine");
        ListEntry bad;
        bad.name = c.name;
        bad.path = "/evil/" + c.name;
        bad.kind = c.kind;
        bad.size = 7;
        ListEntry ok;
        ok.name = "ok.txt";
        ok.path = "/evil/ok.txt";
        ok.size = 4;
        // The harmless entry comes first, so its absence afterwards shows that the whole listing
        // is checked before the first file is fetched.
        h.server->raw_listing["/evil"] = {ok, bad};
        std::uint64_t id = h.add(TransferDirection::download, tmp / "target/inner", "/evil", true);
        h.run();

        auto events = h.events(id);
        EXPECT_EQ(events.back().state, "error");
        ASSERT_TRUE(events.back().message);
        // Compared by prefix because the rest of the message depends on the name in question.
        EXPECT_TRUE(events.back().message->starts_with("Unsafe entry name from server: ")) << *events.back().message;
        // Nothing was written anywhere: the walk ends before any file moves.
        EXPECT_EQ(local_tree(tmp.path()), (std::map<std::string, std::string>{{"target", "<dir>"}, {"target/inner", "<dir>"}}));
    }
}

TEST(TransferWorker, ALinkAlreadyInTheTargetIsNeverWrittenThrough) {
    TempDir tmp;
    Harness h;
    fs::create_directories(tmp / "outside");
    write_file(tmp / "outside/victim.txt", "precious");
    fs::create_directories(tmp / "target");
    // Two traps in the same target: a link where the second job needs a folder, and below it a
    // link where the first job needs a file.
    fs::create_directory_symlink(tmp / "outside", tmp / "target/sub");
    fs::create_symlink(tmp / "outside/victim.txt", tmp / "target/file.txt");

    h.server->put_dir("/tree");
    h.server->put_file("/tree/file.txt", "from the server");
    std::uint64_t file_job = h.add(TransferDirection::download, tmp / "target", "/tree", true);
    h.server->put_dir("/tree2");
    h.server->put_dir("/tree2/sub");
    h.server->put_file("/tree2/sub/victim.txt", "overwritten!");
    // This tree holds nothing but the folder sub, so the job must pass the linked folder to reach
    // its file. The file has the victim's name: following the link would overwrite it.
    std::uint64_t dir_job = h.add(TransferDirection::download, tmp / "target", "/tree2", true);
    h.run();

    // A link where a file goes is replaced by the downloaded file, its target untouched.
    EXPECT_EQ(h.events(file_job).back().state, "done");
    EXPECT_FALSE(fs::is_symlink(tmp / "target/file.txt"));
    EXPECT_EQ(read_file(tmp / "target/file.txt"), "from the server");
    // A link where a folder goes stops the job before anything is written through it.
    auto last = h.events(dir_job).back();
    EXPECT_EQ(last.state, "error");
    EXPECT_EQ(last.message, tmp / "target/sub" + ": is a symbolic link; a folder download does not follow it");
    EXPECT_EQ(read_file(tmp / "outside/victim.txt"), "precious");
    // Comparing the full tree also catches a temporary file left beside the victim, which reading
    // the victim alone would miss.
    EXPECT_EQ(local_tree(tmp.path() / "outside"), (std::map<std::string, std::string>{{"victim.txt", "precious"}}));
}

TEST(TransferWorker, AFolderUploadStopsAtALinkBackToAFolderAboveIt) {
    TempDir tmp;
    Harness h;
    write_file(tmp / "src/a/file.txt", "a");
    // From src the walk would reach src/a/loop/a/loop and so on without end. The link has to be
    // recognised by the folder it leads to, since each path along the way is new.
    fs::create_directory_symlink(tmp / "src", tmp / "src/a/loop");
    write_file(tmp / "other/x.txt", "x");
    // This link leads out of the tree but not to a folder above itself, so it is no loop and its
    // contents are uploaded under the link's name.
    fs::create_directory_symlink(tmp / "other", tmp / "src/elsewhere");  // followed: no loop
    std::uint64_t id = h.add(TransferDirection::upload, tmp / "src", "/up", true);
    h.run();
    auto last = h.events(id).back();
    EXPECT_EQ(last.state, "error");
    // Names both ends: the link that closes the loop and the folder it returns to.
    EXPECT_EQ(last.message, tmp / "src/a/loop" + ": symbolic link loop: it leads back to the folder " + tmp / "src");
    EXPECT_TRUE(h.server->mkdirs.empty()) << "nothing is created before the walk has finished";

    // Without the loop the link out of the folder is followed as a folder.
    fs::remove(tmp / "src/a/loop");
    std::uint64_t again = h.add(TransferDirection::upload, tmp / "src", "/up", true);
    h.run();
    EXPECT_EQ(h.events(again).back().state, "done");
    EXPECT_EQ(h.server->file("/up/elsewhere/x.txt"), "x");
}

TEST(TransferWorker, LocalNamesThatAreNotUtf8StillGiveWellFormedEvents) {
    TempDir tmp;
    Harness h;
    // Neither 0xFF nor 0xFE can occur in UTF-8. The escape stops at the n, which is no hex digit,
    // so the name goes on with "name.txt".
    std::string odd = tmp / "src/bad\xff\xfename.txt";
    write_file(odd, "odd");
    std::uint64_t id = h.add(TransferDirection::upload, tmp / "src", "/odd", true);
    h.run();
    EXPECT_EQ(h.events(id).back().state, "done");
    // The file goes by its own bytes, never by the repaired text (another file's name).
    EXPECT_EQ(h.server->file("/odd/bad\xff\xfename.txt"), "odd");
    // EF BF BD is the replacement character U+FFFD, one for each broken byte. That text may serve
    // in an event but must not become the remote file name.
    EXPECT_EQ(h.server->file("/odd/bad\xEF\xBF\xBD\xEF\xBF\xBDname.txt"), std::nullopt);
}

}  // namespace
}  // namespace tarrow::transfer_test

namespace tarrow::transfer_test {
namespace {

TEST(TransferWorker, UploadSourcesThatAreNotRegularFilesAreRefusedAndTheQueueGoesOn) {
    TempDir tmp;
    auto server = std::make_shared<FakeServer>();
    RecordingShell shell;
    WorkerThreads workers;  // after the shell: the thread is joined before the shell goes
    write_file(tmp / "src/a.txt", "a");
    // A named pipe without a writer: opening it for reading would block, so the worker has to look
    // at the kind of file before opening it.
    ASSERT_EQ(::mkfifo((tmp / "src/pipe").c_str(), 0600), 0);
    struct Case {
        std::string local, remote;
        bool is_dir;
        std::string message;
    };
    const std::vector<Case> cases = {
        {tmp / "src", "/src", true, tmp / "src/pipe" + ": not a regular file"},
        {tmp / "src/pipe", "/pipe", false, tmp / "src/pipe" + ": not a regular file"},
        {"/dev/null", "/null", false, "/dev/null: not a regular file"},
    };
    // On the worker's own thread: a pipe that was opened and read would hold it for ever.
    auto [sender, receiver] = TransferChannel::make();
    ASSERT_TRUE(start_transfer_worker(shell, ConnParams{}, ConnectPaths{}, std::move(receiver), fake_opener(server),
                                      workers));
    // One job object is refilled and sent as a copy each time, so all four share a cancel flag
    // that is not set. The direction keeps its default, which has to be upload for these cases to
    // hold.
    TransferJob job;
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint64_t> ids;
    for (const Case& c : cases) {
        job.id = ids.size() + 1;
        job.local_path = c.local;
        job.remote_path = c.remote;
        job.is_dir = c.is_dir;
        ASSERT_TRUE(sender.send(job));
        ids.push_back(job.id);
    }
    // A regular upload behind the three refused ones, with id 4. Its success shows that the worker
    // neither hung nor stopped.
    job.id = ids.size() + 1;
    job.local_path = tmp / "src/a.txt";
    job.remote_path = "/after.txt";
    job.is_dir = false;
    ASSERT_TRUE(sender.send(job));
    // Bounded to ten seconds, so a worker stuck on a pipe shows up as a failed wait.
    ASSERT_TRUE(shell.wait_final({1, 2, 3, 4}, std::chrono::seconds(10)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].local);
        expect_lifecycle(shell.events_for(ids[i]), false);
        EXPECT_EQ(shell.events_for(ids[i]).back().state, "error");
        EXPECT_EQ(shell.events_for(ids[i]).back().message, cases[i].message);
    }
    // Nothing reached the server from the refused jobs: no folder, no empty file.
    EXPECT_TRUE(server->mkdirs.empty());
    // src/a.txt is a proper file but must be missing as well: one bad entry refuses the whole
    // folder before anything is sent.
    for (const char* path : {"/src", "/src/a.txt", "/src/pipe", "/pipe", "/null"}) EXPECT_FALSE(server->has(path)) << path;
    EXPECT_EQ(shell.events_for(4).back().state, "done");
    EXPECT_EQ(server->file("/after.txt"), "a");
    { auto gone = std::move(sender); }
    // Takes the server's mutex for each look because the worker is still running on its own
    // thread.
    auto closed = [&] {
        std::lock_guard lock(server->mutex);
        return server->closes > 0;
    };
    // At most 1000 waits of 5 ms, about five seconds, for the logout that follows the closing of
    // the channel above.
    for (int i = 0; i < 1000 && !closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(closed());
}

TEST(TransferWorker, ALocalPathHoldingNulFailsBeforeAnythingIsOpened) {
    TempDir tmp;
    Harness h;
    // This file is what the system would open if the first path were cut off at its NUL, as C
    // strings are. The job would then quietly send a file nobody named.
    write_file(tmp / "dir/secret", "secret");
    write_file(tmp / "dir/ok", "the user's file");
    h.server->put_file("/remote.txt", "from the server");
    h.server->put_dir("/tree");
    h.server->put_file("/tree/f.txt", "f");
    struct Case {
        TransferDirection direction;
        std::string local, remote;
        bool is_dir;
    };
    // The lengths keep the NUL inside the string: "dir/secret" is 10 bytes, the NUL 1 and ".txt"
    // 4, together 15. Each cut-off path exists locally, so a missed check would find something to
    // read or overwrite.
    const std::vector<Case> cases = {
        {TransferDirection::upload, tmp / std::string("dir/secret\0.txt", 15), "/secret.txt", false},
        {TransferDirection::download, tmp / std::string("dir/ok\0x", 8), "/remote.txt", false},
        {TransferDirection::upload, tmp / std::string("dir\0x", 5), "/up", true},
        {TransferDirection::download, tmp / std::string("dir/ok\0x", 8), "/tree", true},
    };
    std::vector<std::uint64_t> ids;
    for (const Case& c : cases) ids.push_back(h.add(c.direction, c.local, c.remote, c.is_dir));
    h.run();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto events = h.events(ids[i]);
        // The job is reported as started and then fails. The path is checked after "active" but
        // before a connection is opened, which is why the server sees none.
        EXPECT_EQ(states_of(events), (std::vector<std::string>{"active", "error"}));
        // The message carries the path with its NUL, so the comparison needs the full string and
        // not a C string.
        EXPECT_EQ(events.back().message, cases[i].local + ": file name contained an unexpected NUL byte");
    }
    // No connection, no remote file or folder, and the local files as they were.
    EXPECT_EQ(h.server->opens, 0);
    EXPECT_TRUE(h.server->mkdirs.empty());
    EXPECT_FALSE(h.server->has("/secret.txt"));
    EXPECT_FALSE(h.server->has("/up"));
    EXPECT_EQ(local_tree(tmp.path()), (std::map<std::string, std::string>{
                                          {"dir", "<dir>"}, {"dir/ok", "the user's file"}, {"dir/secret", "secret"}}));
}

// A download is put in place of the old file instead of being written into it, so the old mode has
// to be carried over. Otherwise a private file could become readable to others after an update.
TEST(TransferWorker, ADownloadOverAnExistingFileKeepsItsPermissions) {
    TempDir tmp;
    Harness h;
    write_file(tmp / "private.txt", "old");
    ASSERT_EQ(::chmod((tmp / "private.txt").c_str(), 0600), 0);
    h.server->put_file("/private.txt", "new contents");
    std::uint64_t id = h.add(TransferDirection::download, tmp / "private.txt", "/private.txt");
    h.run();
    EXPECT_EQ(h.events(id).back().state, "done");
    EXPECT_EQ(read_file(tmp / "private.txt"), "new contents");
    struct stat st{};
    ASSERT_EQ(::stat((tmp / "private.txt").c_str(), &st), 0);
    // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, and drops
    // the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tarrow::transfer_test

namespace tarrow::transfer_test {
namespace {

// Closing the application: a transfer that would run past the grace is stopped before
// the grace ends, so that it removes its half-sent file itself, and the jobs behind it
// end cancelled; everything has ended when wind_down returns.
TEST(TransferWorkerShutdown, ATransferStillRunningNearTheEndOfTheGraceStopsAndCleansUp) {
    // The shell is declared outside the inner block because the events are read after the App is
    // gone, and the worker reports to the shell until it ends.
    TempDir tmp;
    auto server = std::make_shared<FakeServer>();
    server->chunk_delay = milliseconds(20);  // 200 chunks: four seconds, far past the grace
    write_file(tmp / "big.bin", pattern_bytes(200 * kChunkSize, 5));
    write_file(tmp / "small.txt", "small");
    RecordingShell shell;
    {
        App app(shell, 2);
        auto [sender, receiver] = TransferChannel::make();
        ASSERT_TRUE(start_transfer_worker(shell, ConnParams{}, ConnectPaths{}, std::move(receiver), fake_opener(server),
                                          app.worker_threads()));
        auto session = std::make_shared<Session>();
        // Both jobs are in the channel before the session is registered, so the small upload is
        // waiting behind the big one when closing begins.
        for (TransferJob job : {make_job(1, TransferDirection::upload, tmp / "big.bin", "/big.bin"),
                                make_job(2, TransferDirection::upload, tmp / "small.txt", "/small.txt")})
            ASSERT_TRUE(sender.send(std::move(job)));
        session->jobs = std::move(sender);
        {
            // The guard lives in its own block so that the lock is free again before wind_down is
            // called.
            auto sessions = app.state().sessions.lock();
            ASSERT_TRUE(sessions);
            (**sessions)["s1"] = session;
        }
        // Drops the test's own reference, leaving the session to the App. Otherwise the sender
        // would live on here and the channel could not close when the App lets the session go.
        session.reset();
        // The grace is 1000 ms and the big upload needs about 4000 ms, so waiting for it to finish
        // would miss the limit. A true result means that the worker stopped the transfer and ended
        // in time.
        EXPECT_TRUE(app.wind_down(milliseconds(1000))) << "the worker ended within the grace";
    }
    EXPECT_EQ(shell.events_for(1).back().state, "cancelled") << shell.events_for(1).back().json;
    // A single event: the waiting job was cancelled without being started.
    EXPECT_EQ(states_of(shell.events_for(2)), std::vector<std::string>{"cancelled"});
    // The upload was cut off in the middle, so the file is missing because the worker deleted its
    // own partial copy while it still had the connection.
    EXPECT_FALSE(server->has("/big.bin"));
    EXPECT_FALSE(server->has("/small.txt"));
}

}  // namespace
}  // namespace tarrow::transfer_test
