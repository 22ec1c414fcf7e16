// The order of a replacing upload's steps and its fallbacks, against a server kept in
// memory that can refuse what real servers refuse only in some configurations (the
// temporary name, the renaming, a rename over a file). The real servers run the same
// code in tests/integration/lib.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "remote/replacing_upload.hpp"
#include "remote/temp_name.hpp"

using namespace tarrow;

namespace {

// Looks at the last component only. For a bare name rfind gives npos, and npos + 1 wraps to 0, so
// the whole string is taken.
bool is_temp(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.starts_with('.') && name.ends_with(".part");
}

bool is_aside(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.starts_with('.') && name.ends_with(".original");
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because it would be found at every
// position.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Each logged step first writes its line, then runs a hook set for that line, and only then looks
// at the flags to choose its outcome. A refused step therefore still appears in the log, and a
// hook can change the state that the step is about to meet.
struct MemoryServer final : UploadSteps {
    std::map<std::string, std::string> files;
    std::set<std::string> folders{"/d"};
    std::map<std::string, std::string> links;  // link -> the file it leads to
    bool refuse_temp = false;          // a name beginning with "." cannot be created
    bool refuse_moves = false;         // no rename at all
    bool refuse_move_over = false;     // no rename onto an existing file
    bool refuse_back = false;          // an original cannot be moved back
    bool refuse_discard_aside = false; // an original's aside name cannot be removed
    // Counted down by the moves that reach the check. The default 0 goes straight to -1 and so
    // matches no move.
    int fail_move = 0;                 // this move (1 = the first) fails
    int lost_move = 0;                 // this move happens, but its answer is lost with the connection
    bool down = false;                 // the connection is gone: every step fails until one reconnects
    bool no_reconnect = false;         // and a new one cannot be made
    bool unknown = false;              // the server will not tell what is at a path
    // Only probe hides these; probe_afresh reports them, which is how a case tells the first look
    // from the second.
    std::set<std::string> came_later;  // files that the job's first look (probe) missed
    std::string cut_after;             // a send to this name's temporary file fails
    bool cancel = false;               // the progress callback says stop
    std::function<void()> after_send;  // someone else's doing once a send has ended
    // Indexes count from 0, so 4 is the fifth line of the log.
    std::map<std::size_t, std::function<void()>> before_step;  // someone else's doing before step n of the log
    std::vector<std::string> log;
    std::map<std::string, std::string> shown;  // temporary names as T1, T2, ..., aside names as A1, ...

    // Gives a hidden name a stable alias, because the real names differ from run to run and could
    // not be written into an expected log. The first sight of a path fixes its alias, and later
    // sights find it in the map. Other paths are returned as they are and not stored.
    std::string show(const std::string& path) {
        if (shown.contains(path)) return shown[path];
        int n = 1;
        // Counts the aliases of the same kind already given, so the two series run separately:
        // with T1 stored, a first aside name still becomes A1 and a second temporary name T2.
        for (const auto& [real, alias] : shown) n += is_temp(real) == is_temp(path) ? 1 : 0;
        if (is_temp(path)) return shown[path] = "T" + std::to_string(n);
        if (is_aside(path)) return shown[path] = "A" + std::to_string(n);
        return path;
    }
    void step(std::string line) {
        log.push_back(std::move(line));
        // The line is already in the log, so its index is size - 1. The hook runs before the
        // step's own effect.
        if (auto hook = before_step.find(log.size() - 1); hook != before_step.end()) hook->second();
    }
    // A step that reconnects first when the connection is gone.
    bool reconnect() {
        // Called by move_back and discard but not by move or the probes, so after a drop a plain
        // move fails until one of those two has restored the connection.
        if (down && !no_reconnect) down = false;
        return !down;
    }
    // A lost connection looks the same as a server that will not tell: both give unknown rather
    // than absent, so an upload cannot take silence for a free name.
    TargetKind look(const std::string& path) const {
        if (unknown || down) return TargetKind::unknown;
        if (folders.contains(path)) return TargetKind::folder;
        if (links.contains(path)) return TargetKind::link;
        return files.contains(path) ? TargetKind::file : TargetKind::absent;
    }
    // Follows a single link and writes no log line, so resolving a link shows only through the
    // paths in later steps.
    std::string destination(const std::string& path) override {
        auto link = links.find(path);
        return link == links.end() ? path : link->second;
    }
    TargetKind probe(const std::string& path) override {
        step("probe " + show(path));
        return came_later.contains(path) ? TargetKind::absent : look(path);
    }
    TargetKind probe_afresh(const std::string& path) override {
        step("probe afresh " + show(path));
        return look(path);
    }
    // The log line carries the arguments: "like" names the file being replaced, and "over" marks a
    // send that may write onto an existing file. No expected log below contains "over", so a send
    // that is not fresh fails its case.
    SendOutcome send(const Reader& reader, const std::string& path, const Progress& progress,
                     const std::string* replaces, bool fresh) override {
        step("send " + show(path) + (replaces ? " like " + *replaces : "") + (fresh ? "" : " over"));
        // The text holds the real temporary path, which is why the test swaps real names for
        // aliases before it compares errors.
        if (refuse_temp && is_temp(path)) return {SendEnd::refused, path + ": permission denied"};
        // A fresh send must create the file, so one that appeared since the last look is refused
        // and keeps its content.
        if (fresh && files.contains(path)) return {SendEnd::refused, path + ": file exists"};
        // The entry exists before the first read, so a send that is cut or cancelled leaves a
        // partial file behind, and the upload has to discard it.
        std::string& body = files[path];
        body.clear();
        // Four bytes a read make "new content!" arrive in three pieces, so a cut or cancel after
        // the first leaves "new " on the server.
        char buf[4];
        for (;;) {
            auto got = reader(std::span<char>(buf));
            if (!got) return {SendEnd::failed, got.error()};
            if (*got == 0) break;
            body.append(buf, *got);
            if (!cut_after.empty() && is_temp(path)) return {SendEnd::failed, "Connection error: reset"};
            if (!progress(*got) || cancel) return {SendEnd::cancelled, kCancelled};
        }
        // Reached only when the reader has ended normally; the failed and cancelled sends return
        // before it.
        if (after_send) after_send();
        return {};
    }
    // The shared effect of move and move_back, without a log line. The target is checked before
    // the source, so an occupied target is reported first when renaming over a file is refused.
    Status rename(const std::string& from, const std::string& to) {
        if (refuse_move_over && files.contains(to)) return fail("target exists");
        if (!files.contains(from)) return fail("no such file");
        files[to] = files[from];
        files.erase(from);
        return {};
    }
    Status move(const std::string& from, const std::string& to) override {
        step("move " + show(from) + " " + show(to));
        if (down) return fail("connection lost");
        // The rename takes place and the caller still gets a failure, so the upload cannot tell
        // from the answer whether the file moved. This check comes before the refusals, and a move
        // made while the connection is down does not count.
        if (--lost_move == 0) {
            (void)rename(from, to);
            down = true;
            return fail("connection lost");
        }
        // With refuse_moves set the countdown is not touched, because the first operand already
        // decides.
        if (refuse_moves || --fail_move == 0) return fail("rename refused");
        return rename(from, to);
    }
    // Unlike move, it reconnects first and refuses an occupied target whatever the flags say. This
    // lets an original come back after a drop, but not over a file that has taken its name
    // meanwhile.
    Status move_back(const std::string& from, const std::string& to) override {
        step("back " + show(from) + " " + show(to));
        if (!reconnect()) return fail("connection lost");
        if (refuse_moves || refuse_back) return fail("rename refused");
        if (files.contains(to)) return fail("target exists");
        return rename(from, to);
    }
    // Removing a path that is not there succeeds, so a discard in the log does not prove that a
    // file existed.
    Status discard(const std::string& path) override {
        step("discard " + show(path));
        if (!reconnect()) return fail("connection lost");
        if (refuse_discard_aside && is_aside(path)) return fail("cannot remove");
        files.erase(path);
        return {};
    }
};

// Counts its rewinds, so a test can tell whether the data had to be sent a second time. Both
// lambdas point at this object, which must outlive them.
struct Source {
    std::string data;
    std::size_t at = 0;
    int rewinds = 0;
    Reader reader() {
        return [this](std::span<char> buf) -> Result<std::size_t> {
            std::size_t n = std::min(buf.size(), data.size() - at);
            std::copy_n(data.data() + at, n, buf.data());
            at += n;
            return n;
        };
    }
    Rewind rewind() {
        return [this]() -> Status {
            ++rewinds;
            at = 0;
            return {};
        };
    }
};

const Progress go_on = [](std::uint64_t) { return true; };

}  // namespace

// Each case sets up a new server, runs one upload and compares four things: the error, the note,
// the exact log and the files left behind. The log fixes the order of steps, and the files show
// whether the original or the new content survived.
TEST(ReplacingUpload, StepsAndOutcomes) {
    struct Case {
        std::string name;
        std::function<void(MemoryServer&)> setup;
        // When false, run gets an empty Rewind, so a second send from the start is impossible.
        bool with_rewind;
        std::string error;                   // empty: success
        std::vector<std::string> log;
        std::map<std::string, std::string> files;  // what the server holds afterwards
        std::string note = {};                      // what a success leaves for the user to know
    };
    const std::string old = "old content";
    const std::string fresh = "new content!";
    const Case cases[] = {
        {"a new file goes through a temporary name", [](MemoryServer&) {}, true, "",
         {"probe /d/f", "send T1", "move T1 /d/f"}, {{"/d/f", fresh}}},
        {"a file is renamed over the original",
         [&](MemoryServer& s) { s.files["/d/f"] = old; }, true, "",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f"}, {{"/d/f", fresh}}},
        {"a server that will not rename over a file: the original steps aside first",
         [&](MemoryServer& s) {
             // Three moves follow: T1 onto the file is refused, the original goes to A1, and T1
             // then finds the name free. A1 is discarded only after that last move has succeeded.
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
         },
         true, "",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "move T1 /d/f", "discard A1"},
         {{"/d/f", fresh}}},
        {"the new file cannot take the original's place: the original comes back",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             // Move 1 is refused because the target exists, move 2 puts the original aside, and
             // move 3, the new file into the free name, is the one that fails.
             s.fail_move = 3;
         },
         true, "/d/f: the original was kept; the new file could not take its place: rename refused",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "move T1 /d/f", "back A1 /d/f",
          "discard T1"},
         {{"/d/f", old}}},
        {"a folder at the target", [](MemoryServer& s) { s.folders.insert("/d/f"); }, true,
         "/d/f: is a folder; nothing was uploaded", {"probe /d/f"}, {}},
        {"a path that names a folder", [](MemoryServer&) {}, true, "/d/: is a folder; nothing was uploaded", {}, {}},
        {"temporary name refused, new file: written under its own name",
         [](MemoryServer& s) { s.refuse_temp = true; }, true, "",
         {"probe /d/f", "send T1", "probe afresh /d/f", "send /d/f"}, {{"/d/f", fresh}}},
        {"temporary name refused, a file came after the job's first look: kept",
         [&](MemoryServer& s) {
             // The first probe says absent, so T1 is sent without "like". Only the fresh probe
             // after the refusal sees the file and stops the upload from writing to that name.
             s.refuse_temp = true;
             s.files["/d/f"] = old;
             s.came_later.insert("/d/f");
         },
         true, "/d/f: the original was kept; the server refused the temporary file: " + std::string("T1") +
                   ": permission denied",
         {"probe /d/f", "send T1", "probe afresh /d/f"}, {{"/d/f", old}}},
        {"temporary name refused, a file was there: kept",
         [&](MemoryServer& s) {
             // The first probe already found the file, so the upload gives up without a fresh one:
             // writing under the file's own name would destroy the original.
             s.refuse_temp = true;
             s.files["/d/f"] = old;
         },
         true, "/d/f: the original was kept; the server refused the temporary file: T1: permission denied",
         {"probe /d/f", "send T1 like /d/f"}, {{"/d/f", old}}},
        {"temporary name refused, the server will not say what is there: nothing sent",
         [](MemoryServer& s) {
             // Unknown is not treated as absent, so the direct send is not tried, and the text
             // speaks only of a file that may be there.
             s.refuse_temp = true;
             s.unknown = true;
         },
         true,
         "/d/f: not uploaded, so that a file of that name the server may hold is kept; the server refused the "
         "temporary file: T1: permission denied",
         {"probe /d/f", "send T1"}, {}},
        {"renaming refused, new file: sent again under its own name",
         [](MemoryServer& s) { s.refuse_moves = true; }, true, "",
         {"probe /d/f", "send T1", "move T1 /d/f", "discard T1", "probe afresh /d/f", "send /d/f"},
         {{"/d/f", fresh}}},
        {"renaming refused, new file, a source that cannot start again",
         [](MemoryServer& s) { s.refuse_moves = true; }, false,
         "/d/f: the server refused to rename the temporary file: rename refused",
         {"probe /d/f", "send T1", "move T1 /d/f", "discard T1"}, {}},
        {"renaming refused, a file was there: kept",
         [&](MemoryServer& s) {
             // The move aside fails as well, and a failed move may still have happened. The upload
             // therefore tries to move A1 back, then probes both names: A1 is absent and /d/f is a
             // file, so the original never left.
             s.refuse_moves = true;
             s.files["/d/f"] = old;
         },
         true, "/d/f: not uploaded, and the file there was left as it is; the server refused to replace it: rename refused",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "back A1 /d/f", "discard T1", "probe A1",
          "probe /d/f"},
         {{"/d/f", old}}},
        {"cancelled: the temporary file goes, the original stays",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             // The send stops after its first four bytes, before any move, so only T1 has to be
             // cleaned up.
             s.cancel = true;
         },
         true, "Cancelled", {"probe /d/f", "send T1 like /d/f", "discard T1"}, {{"/d/f", old}}},
        {"cut on the way: the temporary file goes, the original stays",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.cut_after = "/d/f";
         },
         true, "Connection error: reset", {"probe /d/f", "send T1 like /d/f", "discard T1"}, {{"/d/f", old}}},
        {"the file to replace went away meanwhile",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_moves = true;
             // The file vanishes between the send and the first move. Both probes at the end find
             // nothing, so the text says it is gone and does not claim that it was kept.
             s.after_send = [&s] { s.files.erase("/d/f"); };
         },
         true, "/d/f: not uploaded; the file to replace is gone: rename refused",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "back A1 /d/f", "discard T1", "probe A1",
          "probe /d/f"},
         {}},
        // The server will not rename over a file, and each later step can fail, or
        // happen with its answer lost when the connection drops.
        {"the original cannot come back either: the text says where it is",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             s.fail_move = 3;
             // With the original stuck at A1, the probe of T1 settles whether the new file landed
             // after all. It is still there, so the move really failed; T1 is discarded and A1 is
             // left as the only copy of the original.
             s.refuse_back = true;
         },
         true,
         "/d/f: the original is now A1: renaming the new file into its place failed (rename refused), and so did "
         "moving the original back (rename refused)",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "move T1 /d/f", "back A1 /d/f",
          "probe T1", "discard T1"},
         {{"A1", old}}},
        {"the connection drops once the original stepped aside: it comes back over a new one",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             s.before_step[4] = [&s] { s.down = true; };
         },
         true, "/d/f: the original was kept; the new file could not take its place: connection lost",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "move T1 /d/f", "back A1 /d/f",
          "discard T1"},
         {{"/d/f", old}}},
        {"the move aside happens but its answer is lost: the original comes back",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             // The second move is the one to A1. The file has moved although the answer says
             // otherwise, so the step back is needed even after a reported failure. The error
             // still gives the first refusal, "target exists", as the cause.
             s.lost_move = 2;
         },
         true, "/d/f: the original was kept; the new file could not take its place: target exists",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "back A1 /d/f", "discard T1"},
         {{"/d/f", old}}},
        {"the move aside happens, its answer is lost and no new connection comes: the text says where it may be",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             s.lost_move = 2;
             // Nothing can be checked or undone here: the step back, the discard and the probe all
             // meet a dead connection. Both hidden files remain, and the text has to name both
             // places where the original may be.
             s.no_reconnect = true;
         },
         true,
         "/d/f: not uploaded; the original is under its own name, or at A1 if the server moved it there before the "
         "connection failed: connection lost",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "back A1 /d/f", "discard T1", "probe A1"},
         {{"A1", old}, {"T1", fresh}}},
        {"the new file takes its place but the answer is lost: done, and the original goes",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             // The step back fails because the new file already holds /d/f. The probes then find
             // T1 absent and /d/f a file, which shows that the move took place, so the run counts
             // as a success and A1 is discarded.
             s.lost_move = 3;
         },
         true, "",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "move T1 /d/f", "back A1 /d/f",
          "probe T1", "probe /d/f", "discard A1"},
         {{"/d/f", fresh}}},
        {"replaced, but the original's aside name cannot be removed: done, and the note names it",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             // Affects aside names only. The new content is already in place, so the failed
             // clean-up becomes a note instead of an error.
             s.refuse_discard_aside = true;
         },
         true, "",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "move T1 /d/f", "discard A1"},
         {{"/d/f", fresh}, {"A1", old}}, "/d/f: replaced; the original is still at A1: cannot remove"},
        {"another upload replaces the file meanwhile: this one does not claim the original was kept",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             // The other upload moves the original aside first, then puts its own file in.
             s.before_step[3] = [&s] { s.files.erase("/d/f"); };
             s.before_step[6] = [&s] { s.files["/d/f"] = "the other upload's"; };
         },
         true,
         "/d/f: not uploaded, and the file there was left as it is; the server refused to replace it: target exists",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f A1", "back A1 /d/f", "discard T1", "probe A1",
          "probe /d/f"},
         {{"/d/f", "the other upload's"}}},
        {"a link at the target: the file it leads to is replaced, beside it, and the link stays",
         [&](MemoryServer& s) {
             // /d/f exists only as a link, so it is probed first and its destination second.
             // Sending, imitating and moving then all use /d/real, and a rename onto /d/f itself
             // does not occur.
             s.files["/d/real"] = old;
             s.links["/d/f"] = "/d/real";
         },
         true, "", {"probe /d/f", "probe /d/real", "send T1 like /d/real", "move T1 /d/real"}, {{"/d/real", fresh}}},
        {"renaming refused, new file, and a file of that name came meanwhile: not written over",
         [&](MemoryServer& s) {
             s.refuse_moves = true;
             // The first probe found nothing, so this is handled as a new file. Sending again
             // under its own name needs a fresh probe, and that one finds the other file.
             s.after_send = [&s] { s.files["/d/f"] = "someone else's"; };
         },
         true,
         "/d/f: not uploaded; a file of that name is there now; the server refused to rename the temporary file: "
         "rename refused",
         {"probe /d/f", "send T1", "move T1 /d/f", "discard T1", "probe afresh /d/f"}, {{"/d/f", "someone else's"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryServer server;
        c.setup(server);
        Source source{fresh};
        ReplacingUpload upload;
        // The path is chosen by the case's name, so renaming that case means changing this
        // comparison too.
        const std::string path = c.name == "a path that names a folder" ? "/d/" : "/d/f";
        Status done = upload.run(server, source.reader(), path, go_on, c.with_rewind ? source.rewind() : Rewind{});
        // Texts and names are compared with the hidden names as the log shows them (T1, A1).
        std::string error = done ? std::string() : done.error();
        std::string note = upload.take_note().value_or("");
        std::map<std::string, std::string> files;
        // A copy is changed below, so the aliases replace the hidden names in the comparison and
        // not on the server.
        for (const auto& [name, body] : server.files) files[name] = body;
        for (const auto& [real, alias] : server.shown) {
            replace_all(error, real, alias);
            replace_all(note, real, alias);
            // A hidden name that was discarded or moved away has an alias but no file, so it may
            // be missing here.
            if (auto it = files.find(real); it != files.end()) {
                files[alias] = it->second;
                files.erase(real);
            }
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(server.log, c.log);
        EXPECT_EQ(files, c.files);
    }
}

// Once a folder has refused the temporary name or the renaming, its later files go
// straight to their own names: a folder upload into a drop folder sends each file once.
TEST(ReplacingUpload, AFolderThatRefusedIsRememberedForTheNextFiles) {
    // Both kinds of refusal must be remembered in the same way, so the same steps run once for
    // each.
    for (bool refuse_temp : {true, false}) {
        SCOPED_TRACE(refuse_temp ? "temporary name refused" : "renaming refused");
        MemoryServer server;
        server.folders.insert("/e");
        (refuse_temp ? server.refuse_temp : server.refuse_moves) = true;
        // One object serves all the runs, because what it learns about a folder has to last from
        // one file to the next.
        ReplacingUpload upload;
        Source a{"a"}, b{"b"}, c{"c"};
        ASSERT_TRUE(upload.run(server, a.reader(), "/d/a", go_on, a.rewind()));
        // The first upload pays for the discovery with a refused attempt and a fallback; only the
        // steps after it are compared.
        server.log.clear();
        ASSERT_TRUE(upload.run(server, b.reader(), "/d/b", go_on, b.rewind()));
        // The temporary name is skipped but the fresh probe is not: without it, a file that came
        // since the first look could be written over.
        EXPECT_EQ(server.log, (std::vector<std::string>{"probe /d/b", "probe afresh /d/b", "send /d/b"}));
        EXPECT_EQ(b.rewinds, 0);
        // A replacement there is refused at once, before anything is sent.
        server.files["/d/old"] = "kept";
        server.log.clear();
        Status refused = upload.run(server, c.reader(), "/d/old", go_on, c.rewind());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("/d/old: the original was kept; the server refused ")) << refused.error();
        EXPECT_EQ(server.log, (std::vector<std::string>{"probe /d/old"}));
        EXPECT_EQ(server.files["/d/old"], "kept");
        // Another folder is tried afresh.
        server.log.clear();
        // Both refusals are lifted, so a probe, a send to a temporary name and a move are enough.
        // Had the refusal in /d been applied to /e, the log would end in a direct send instead.
        server.refuse_temp = server.refuse_moves = false;
        ASSERT_TRUE(upload.run(server, c.reader(), "/e/c", go_on, c.rewind()));
        EXPECT_EQ(server.log.size(), 3u);
    }
}

// The fixed parts take 19 bytes: a leading dot, a dot after the stem, 12 characters and ".part". A
// limit of 64 thus leaves 45 bytes for the stem, 200 leaves 181 and 255 leaves 236. A target of
// 4000 bytes is still held to 255.
TEST(TempName, StaysWithinTheTargetsLengthAndKeepsCharactersWhole) {
    struct Case {
        std::string name;
        std::size_t max;  // the longest the temporary name may be
        std::string stem;  // what the temporary name keeps of the target's name
    };
    const std::string e_acute = "\xc3\xa9";  // two bytes
    std::string long_accented;
    for (int i = 0; i < 127; ++i) long_accented += e_acute;  // 254 bytes
    const Case cases[] = {
        {"a.txt", 64, "a.txt"},
        {std::string(45, 'x'), 64, std::string(45, 'x')},
        {std::string(64, 'x'), 64, std::string(45, 'x')},
        {std::string(200, 'y'), 200, std::string(181, 'y')},
        {std::string(255, 'z'), 255, std::string(236, 'z')},
        {std::string(4000, 'w'), 255, std::string(236, 'w')},
        // 235 bytes would end inside a character: the cut goes before it.
        {long_accented, 254, long_accented.substr(0, 234)},
        {"", 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        std::string temp = temp_name_for(c.name);
        EXPECT_LE(temp.size(), c.max);
        // The exact length proves that the stem was cut no shorter than it had to be, which the
        // upper bound alone would not.
        EXPECT_EQ(temp.size(), 1 + c.stem.size() + 1 + 12 + 5);
        EXPECT_EQ(temp.substr(0, c.stem.size() + 2), "." + c.stem + ".");
        EXPECT_TRUE(temp.ends_with(".part"));
        EXPECT_TRUE(is_temp("/" + temp));
        // The name an original waits under, aside, says what it holds, within the same bounds.
        std::string aside = aside_name_for(c.name);
        // The shortest aside name has 23 bytes, with nothing kept of the target. Every limit in
        // the table is at least 64, so c.max decides here.
        EXPECT_LE(aside.size(), std::max<std::size_t>(c.max, 1 + 1 + 12 + 9));
        // Compares at most four bytes, which for the accented name are two whole characters.
        EXPECT_TRUE(aside.starts_with("." + c.name.substr(0, std::min<std::size_t>(c.name.size(), 4))));
        EXPECT_TRUE(is_aside("/" + aside));
    }
    // Two temporary names for one target differ, so two uploads never share one.
    std::set<std::string> names;
    // The target fills the whole 255 bytes, so its stem is cut and equal each time; the names can
    // differ only in the 12 characters before ".part". The set drops duplicates, so one repeated
    // name would lower the count.
    for (int i = 0; i < 100; ++i) names.insert(temp_name_for(std::string(255, 'q')));
    EXPECT_EQ(names.size(), 100u);
}
