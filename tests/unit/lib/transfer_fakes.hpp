/*
 * Lets transfer code run against a server held in memory and records what it reports. A test fills
 * a FakeServer and passes it to fake_opener; the FakeRemotes opened that way share its node map,
 * guarded by one mutex. Progress events go to RecordingShell, where wait_final blocks until the
 * given jobs have ended and expect_lifecycle then checks the order of states. The local side uses
 * real files in a TempDir.
 */
#pragma once
// In-memory stand-ins for the transfer tests: a server file system behind a Remote
// that keeps the Remote contract (chunks of 65,536 bytes, a progress call per chunk,
// "Cancelled", a cancelled upload removing its file), scripted failures, and a shell
// that records every event.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/shell_port.hpp"
#include "lib/transfers/transfer_types.hpp"
#include "lib/transfers/transfer_worker.hpp"
#include "remote/listing_order.hpp"
#include "remote/parent_dir.hpp"
#include "remote/remote.hpp"

namespace tarrow::transfer_test {

// A job as the queue makes it, with a cancel flag of its own that nobody has set.
inline TransferJob make_job(std::uint64_t id, TransferDirection direction, std::string local, std::string remote,
                            bool is_dir = false) {
    TransferJob job;
    job.id = id;
    job.direction = direction;
    job.local_path = std::move(local);
    job.remote_path = std::move(remote);
    job.is_dir = is_dir;
    // Copies of the job share this flag through the pointer, so a test that keeps a copy can
    // cancel the job after handing it over.
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    return job;
}

// The helper methods take the mutex themselves and it is not recursive, so they must not be called
// with it held. on_chunk and chunk_delay are read without the lock, so set them before a transfer
// starts.
struct FakeServer {
    std::mutex mutex;
    // A flat map keyed by full path. Parents are not created on demand: after put_file("/a/b")
    // without put_dir("/a"), listing "/a" fails. The root is there from the start so that
    // top-level uploads and mkdirs find a parent.
    std::map<std::string, std::optional<std::string>> nodes{{"/", std::nullopt}};  // nullopt = folder
    int opens = 0;
    int closes = 0;
    // Each open takes one entry from the front: with two texts queued, two opens fail and the
    // third succeeds.
    std::deque<std::string> connect_failures;                 // the next opens fail with these
    std::map<std::string, std::string> list_failures;          // path -> error text
    std::map<std::string, std::vector<ListEntry>> raw_listing;  // path -> entries given as they are
    // With a count of 0 the transfer fails before any data moves; with 2 it fails once two chunks
    // have passed. The entry is not used up, so a retry of the same path fails again at the same
    // chunk.
    std::map<std::string, std::pair<int, std::string>> transfer_failures;  // path -> (after chunks, text)
    // Called with the mutex free, so the hook may use file(), has() and the other helpers.
    std::function<void(const std::string& path, int chunk)> on_chunk;     // after each chunk's progress
    std::chrono::milliseconds chunk_delay{0};
    std::vector<std::string> mkdirs;  // every mkdir asked, in order

    void put_dir(const std::string& path) {
        std::lock_guard lock(mutex);
        nodes[path] = std::nullopt;
    }
    void put_file(const std::string& path, std::string data) {
        std::lock_guard lock(mutex);
        nodes[path] = std::move(data);
    }
    // Gives nullopt both for a missing path and for a folder; use is_dir or has to tell them
    // apart.
    std::optional<std::string> file(const std::string& path) {
        std::lock_guard lock(mutex);
        auto found = nodes.find(path);
        if (found == nodes.end()) return std::nullopt;
        return found->second;
    }
    bool has(const std::string& path) {
        std::lock_guard lock(mutex);
        return nodes.contains(path);
    }
    bool is_dir(const std::string& path) {
        std::lock_guard lock(mutex);
        auto found = nodes.find(path);
        return found != nodes.end() && !found->second;
    }
};

// "/a//" becomes "/a", while "/" stays as it is because the last character is never removed.
inline std::string clean_remote(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

class FakeRemote final : public Remote {
public:
    explicit FakeRemote(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}

    Result<std::string> pwd() override { return std::string("/"); }

    // Scripted answers win over the node map: first a failure, then a raw listing, and only then
    // the real nodes. Both scripts are looked up by the path without its trailing slash, so their
    // keys must be written that way.
    Result<Listing> list(const std::string& asked) override {
        std::string path = clean_remote(asked);
        std::lock_guard lock(server_->mutex);
        if (auto f = server_->list_failures.find(path); f != server_->list_failures.end()) return fail(f->second);
        Listing listing;
        listing.path = path;
        listing.parent = parent_dir(path);
        // Raw entries skip the sorting below, and the folder need not exist in nodes, which lets a
        // test supply entries the map could not produce.
        if (auto raw = server_->raw_listing.find(path); raw != server_->raw_listing.end()) {
            listing.entries = raw->second;
            return listing;
        }
        auto self = server_->nodes.find(path);
        // A node that holds data is a file, so listing it fails just like a missing path.
        if (self == server_->nodes.end() || self->second) return fail("No such folder: " + path);
        for (const auto& [node, data] : server_->nodes) {
            // Keeps direct children only: for "/a", the node "/a/b" is listed but "/a/b/c" is not,
            // its parent being "/a/b".
            if (node == path || parent_dir(node) != path) continue;
            ListEntry entry;
            entry.name = node.substr(node.rfind('/') + 1);
            entry.path = node;
            entry.kind = data ? EntryKind::file : EntryKind::dir;
            entry.size = data ? data->size() : 0;
            listing.entries.push_back(std::move(entry));
        }
        sort_entries(listing.entries);
        return listing;
    }

    Status mkdir(const std::string& asked) override {
        std::string path = clean_remote(asked);
        std::lock_guard lock(server_->mutex);
        // Recorded before the checks, so refused requests show up in the list too.
        server_->mkdirs.push_back(path);
        if (server_->nodes.contains(path)) return fail("File exists: " + path);
        auto parent = parent_dir(path);
        // The contains test has to come before the indexing, because operator[] would insert a
        // missing parent as a folder.
        if (!parent || !server_->nodes.contains(*parent) || server_->nodes[*parent]) return fail("No parent: " + path);
        server_->nodes[path] = std::nullopt;
        return {};
    }

    // Files and folders live in one map, so a single erase serves both and remove_dir can forward
    // here.
    Status delete_file(const std::string& path) override {
        std::lock_guard lock(server_->mutex);
        return server_->nodes.erase(path) ? Status{} : fail("No such file: " + path);
    }
    Status remove_dir(const std::string& path) override { return delete_file(path); }
    Status rename(const std::string&, const std::string&) override { return fail("not supported"); }

    std::optional<std::uint64_t> size(const std::string& path) override {
        auto data = server_->file(path);
        if (!data) return std::nullopt;
        return data->size();
    }

    // Works on a copy of the file taken at the start, so the mutex is free while the writer and
    // progress callbacks run. An empty file succeeds without calling either of them.
    Status download(const std::string& path, const Writer& writer, const Progress& progress) override {
        auto data = server_->file(path);
        if (!data) return fail("No such file: " + path);
        int chunk = 0;
        for (std::size_t at = 0; at < data->size(); at += kChunkSize) {
            if (auto failure = scripted_failure(path, chunk)) return fail(*failure);
            // The last chunk may be short: 150,000 bytes go out as 65,536, 65,536 and 18,928.
            std::size_t n = std::min(kChunkSize, data->size() - at);
            TRY_VOID(writer(std::span<const char>(data->data() + at, n)));
            pace();
            bool go_on = progress(n);
            after_chunk(path, chunk++);
            // Tested after the on_chunk hook, so the hook also sees the chunk at which progress
            // asked to stop. A stop asked at the last chunk still counts as cancelled.
            if (!go_on) return fail(kCancelled);
        }
        return {};
    }

    Status upload(const Reader& reader, const std::string& path, const Progress& progress, const Rewind& = {}) override {
        {
            std::lock_guard lock(server_->mutex);
            auto parent = parent_dir(path);
            if (!parent || !server_->nodes.contains(*parent) || server_->nodes[*parent])
                return fail("No such folder for " + path);
            // The file exists, empty, before the first read, and earlier content is gone. A
            // scripted failure later on leaves whatever had arrived; only a cancel removes the
            // file.
            server_->nodes[path] = std::string();
        }
        std::vector<char> buf(kChunkSize);
        for (int chunk = 0;; ++chunk) {
            // Checked before the read that would find the end, so a failure set after 2 chunks
            // still hits an upload of exactly two chunks. A download of that size has left its
            // loop by then and succeeds.
            if (auto failure = scripted_failure(path, chunk)) return fail(*failure);
            // The reader may fill less than the buffer, so chunk counts reads and not full blocks;
            // 0 bytes means the end of the data.
            std::size_t n = TRY(reader(std::span<char>(buf)));
            if (n == 0) return {};
            {
                std::lock_guard lock(server_->mutex);
                server_->nodes[path]->append(buf.data(), n);
            }
            // Sleeps with the mutex released, so other transfers on the same server keep moving.
            pace();
            bool go_on = progress(n);
            after_chunk(path, chunk);
            if (!go_on) {
                std::lock_guard lock(server_->mutex);
                server_->nodes.erase(path);
                return fail(kCancelled);
            }
        }
    }

    bool alive() override { return true; }
    void close() override {
        std::lock_guard lock(server_->mutex);
        // Counts explicit close() calls; destroying a FakeRemote adds nothing. Comparing this with
        // opens shows whether connections were closed.
        ++server_->closes;
    }
    std::optional<std::string> welcome() override { return std::nullopt; }

private:
    std::optional<std::string> scripted_failure(const std::string& path, int chunk) {
        std::lock_guard lock(server_->mutex);
        auto found = server_->transfer_failures.find(path);
        // Matches the exact chunk number, so a count beyond the chunks of the transfer never
        // triggers.
        if (found == server_->transfer_failures.end() || found->second.first != chunk) return std::nullopt;
        return found->second.second;
    }
    void pace() {
        if (server_->chunk_delay.count() > 0) std::this_thread::sleep_for(server_->chunk_delay);
    }
    void after_chunk(const std::string& path, int chunk) {
        if (server_->on_chunk) server_->on_chunk(path, chunk);
    }

    std::shared_ptr<FakeServer> server_;
};

// Ignores the connection parameters and the interrupt. The lambda holds its own shared pointer, so
// the server lives as long as the opener or a remote made by it.
inline Opener fake_opener(std::shared_ptr<FakeServer> server) {
    return [server](const ConnParams&, const ConnectPaths&, Interrupt*) -> Result<std::unique_ptr<Remote>> {
        std::lock_guard lock(server->mutex);
        if (!server->connect_failures.empty()) {
            std::string text = server->connect_failures.front();
            server->connect_failures.pop_front();
            return fail(text);
        }
        // Reached only by opens that succeed; scripted connect failures are not counted.
        ++server->opens;
        return std::unique_ptr<Remote>(std::make_unique<FakeRemote>(server));
    };
}

// One event decoded from its JSON payload. An empty optional stands for a JSON null, and json
// keeps the whole text for checks on the raw form.
struct Seen {
    std::uint64_t id = 0;
    std::string state;
    std::uint64_t transferred = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> current;
    std::optional<std::string> message;
    std::chrono::steady_clock::time_point at;
    std::string json;
};

class RecordingShell final : public ShellPort {
public:
    // Runs on the sending thread right after an event is recorded (to cancel on cue).
    std::function<void(const Seen&)> on_event;

    void emit(const std::string& event, const Json& payload) override {
        Seen seen;
        seen.at = std::chrono::steady_clock::now();  // first, so the spacing seen is the sender's
        seen.json = payload.dump();  // throws on text that is not UTF-8: such an event could never reach the page
        EXPECT_EQ(event, "transfer");
        // at() throws on a missing key, so a payload must carry all six keys read here, with null
        // rather than absence for total, current and message.
        seen.id = payload.at("id").get<std::uint64_t>();
        seen.state = payload.at("state").get<std::string>();
        seen.transferred = payload.at("transferred").get<std::uint64_t>();
        if (!payload.at("total").is_null()) seen.total = payload.at("total").get<std::uint64_t>();
        if (!payload.at("current").is_null()) seen.current = payload.at("current").get<std::string>();
        if (!payload.at("message").is_null()) seen.message = payload.at("message").get<std::string>();
        {
            // The lock ends with this block, before on_event runs, so the callback can call
            // events() without locking the same mutex twice.
            std::lock_guard lock(mutex_);
            events_.push_back(seen);
        }
        changed_.notify_all();
        if (on_event) on_event(seen);
    }
    Result<std::filesystem::path> home_dir() const override { return fail("unknown path"); }
    Result<std::filesystem::path> app_data_dir() const override { return fail("unknown path"); }

    std::vector<Seen> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Seen> events_for(std::uint64_t id) {
        std::vector<Seen> out;
        // Filters a snapshot; events that arrive meanwhile are not in the result.
        for (const Seen& seen : events())
            if (seen.id == id) out.push_back(seen);
        return out;
    }
    // Waits (bounded) until every id has had its final event.
    bool wait_final(const std::vector<std::uint64_t>& ids, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait and again after each wake-up, so jobs that
        // ended earlier count at once. Returns false if the limit passes first, and true
        // immediately for an empty id list.
        return changed_.wait_for(lock, limit, [&] {
            for (std::uint64_t id : ids) {
                bool ended = false;
                for (const Seen& seen : events_)
                    if (seen.id == id && (seen.state == "done" || seen.state == "error" || seen.state == "cancelled"))
                        ended = true;
                if (!ended) return false;
            }
            return true;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> events_;
};

inline std::vector<std::string> states_of(const std::vector<Seen>& events) {
    std::vector<std::string> out;
    for (const Seen& seen : events) out.push_back(seen.state);
    return out;
}

// "queued" (when expected) first, then "cancelled" alone or "active"... and exactly one end.
inline void expect_lifecycle(const std::vector<Seen>& events, bool queued) {
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_FALSE(events.empty());
    std::size_t at = 0;
    if (queued) {
        ASSERT_EQ(events[0].state, "queued");
        at = 1;
    }
    // Fails when "queued" is the only event, as the job then has no end.
    ASSERT_LT(at, events.size());
    if (events[at].state == "cancelled") {
        // A job cancelled before it started must stop there: "queued", "cancelled" has size 2 with
        // at 1 and passes, while a further event fails.
        EXPECT_EQ(events.size(), at + 1);
        return;
    }
    // Stops short of the last event, which is judged below. For queued, active, active, done it
    // checks positions 1 and 2. A job may also end without any "active" event.
    for (; at + 1 < events.size(); ++at) EXPECT_EQ(events[at].state, "active");
    const std::string& last = events.back().state;
    EXPECT_TRUE(last == "done" || last == "error" || last == "cancelled") << last;
}

// A fresh local folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern
        // holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-transfer-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing a filesystem error, which
        // matters inside a destructor.
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates missing parent folders and replaces existing content. Binary mode keeps the bytes
// unchanged, and the stream is flushed and closed on return.
inline void write_file(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << data;
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deterministic bytes of a given size, different per seed.
inline std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits. The
        // top byte is used because the low bits repeat after short cycles. Seed 0 starts with x =
        // 1, steps to 1,015,568,748 and yields 60 as its first byte.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace tarrow::transfer_test
