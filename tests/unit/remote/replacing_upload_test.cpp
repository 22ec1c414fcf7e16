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

bool is_temp(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.starts_with('.') && name.ends_with(".part");
}

struct MemoryServer final : UploadSteps {
    std::map<std::string, std::string> files;
    std::set<std::string> folders{"/d"};
    bool refuse_temp = false;          // a name beginning with "." cannot be created
    bool refuse_moves = false;         // no rename at all
    bool refuse_move_over = false;     // no rename onto an existing file
    int fail_move = 0;                 // this move (1 = the first) fails
    bool unknown = false;              // the server will not tell what is at a path
    std::set<std::string> came_later;  // files that the job's first look (probe) missed
    std::string cut_after;             // a send to this name's temporary file fails
    bool cancel = false;               // the progress callback says stop
    std::function<void()> after_send;  // someone else's doing once a send has ended
    std::vector<std::string> log;
    std::map<std::string, std::string> shown;  // temporary names as T1, T2, ... in the log

    std::string show(const std::string& path) {
        if (!is_temp(path)) return path;
        auto [it, added] = shown.emplace(path, "T" + std::to_string(shown.size() + 1));
        return it->second;
    }
    TargetKind look(const std::string& path) const {
        if (unknown) return TargetKind::unknown;
        if (folders.contains(path)) return TargetKind::folder;
        return files.contains(path) ? TargetKind::file : TargetKind::absent;
    }
    TargetKind probe(const std::string& path) override {
        log.push_back("probe " + path);
        return came_later.contains(path) ? TargetKind::absent : look(path);
    }
    TargetKind probe_afresh(const std::string& path) override {
        log.push_back("probe afresh " + path);
        return look(path);
    }
    SendOutcome send(const Reader& reader, const std::string& path, const Progress& progress,
                     const std::string* replaces, bool fresh) override {
        log.push_back("send " + show(path) + (replaces ? " like " + *replaces : "") + (fresh ? "" : " over"));
        if (refuse_temp && is_temp(path)) return {SendEnd::refused, path + ": permission denied"};
        if (fresh && files.contains(path)) return {SendEnd::refused, path + ": file exists"};
        std::string& body = files[path];
        body.clear();
        char buf[4];
        for (;;) {
            auto got = reader(std::span<char>(buf));
            if (!got) return {SendEnd::failed, got.error()};
            if (*got == 0) break;
            body.append(buf, *got);
            if (!cut_after.empty() && is_temp(path)) return {SendEnd::failed, "Connection error: reset"};
            if (!progress(*got) || cancel) return {SendEnd::cancelled, kCancelled};
        }
        if (after_send) after_send();
        return {};
    }
    Status move(const std::string& from, const std::string& to) override {
        log.push_back("move " + show(from) + " " + show(to));
        if (refuse_moves || --fail_move == 0) return fail("rename refused");
        if (refuse_move_over && files.contains(to)) return fail("target exists");
        if (!files.contains(from)) return fail("no such file");
        files[to] = files[from];
        files.erase(from);
        return {};
    }
    void discard(const std::string& path) override {
        log.push_back("discard " + show(path));
        files.erase(path);
    }
};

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

TEST(ReplacingUpload, StepsAndOutcomes) {
    struct Case {
        std::string name;
        std::function<void(MemoryServer&)> setup;
        bool with_rewind;
        std::string error;                   // empty: success
        std::vector<std::string> log;
        std::map<std::string, std::string> files;  // what the server holds afterwards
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
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
         },
         true, "",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f T2", "move T1 /d/f", "discard T2"},
         {{"/d/f", fresh}}},
        {"the new file cannot take the original's place: the original comes back",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
             s.refuse_move_over = true;
             s.fail_move = 3;
         },
         true, "/d/f: the original was kept; the server refused to replace it: rename refused",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f T2", "move T1 /d/f", "move T2 /d/f",
          "discard T1", "probe /d/f"},
         {{"/d/f", old}}},
        {"a folder at the target", [](MemoryServer& s) { s.folders.insert("/d/f"); }, true,
         "/d/f: is a folder; nothing was uploaded", {"probe /d/f"}, {}},
        {"a path that names a folder", [](MemoryServer&) {}, true, "/d/: is a folder; nothing was uploaded", {}, {}},
        {"temporary name refused, new file: written under its own name",
         [](MemoryServer& s) { s.refuse_temp = true; }, true, "",
         {"probe /d/f", "send T1", "probe afresh /d/f", "send /d/f"}, {{"/d/f", fresh}}},
        {"temporary name refused, a file came after the job's first look: kept",
         [&](MemoryServer& s) {
             s.refuse_temp = true;
             s.files["/d/f"] = old;
             s.came_later.insert("/d/f");
         },
         true, "/d/f: the original was kept; the server refused the temporary file: " + std::string("T1") +
                   ": permission denied",
         {"probe /d/f", "send T1", "probe afresh /d/f"}, {{"/d/f", old}}},
        {"temporary name refused, a file was there: kept",
         [&](MemoryServer& s) {
             s.refuse_temp = true;
             s.files["/d/f"] = old;
         },
         true, "/d/f: the original was kept; the server refused the temporary file: " + std::string("T1") +
                   ": permission denied",
         {"probe /d/f", "send T1 like /d/f"}, {{"/d/f", old}}},
        {"temporary name refused, the server will not say what is there: nothing sent",
         [](MemoryServer& s) {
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
             s.refuse_moves = true;
             s.files["/d/f"] = old;
         },
         true, "/d/f: the original was kept; the server refused to replace it: rename refused",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f T2", "discard T1", "probe /d/f"},
         {{"/d/f", old}}},
        {"cancelled: the temporary file goes, the original stays",
         [&](MemoryServer& s) {
             s.files["/d/f"] = old;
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
             s.after_send = [&s] { s.files.erase("/d/f"); };
         },
         true, "/d/f: not uploaded; the file to replace is gone: rename refused",
         {"probe /d/f", "send T1 like /d/f", "move T1 /d/f", "move /d/f T2", "discard T1", "probe /d/f"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryServer server;
        c.setup(server);
        Source source{fresh};
        ReplacingUpload upload;
        const std::string path = c.name == "a path that names a folder" ? "/d/" : "/d/f";
        Status done = upload.run(server, source.reader(), path, go_on, c.with_rewind ? source.rewind() : Rewind{});
        // T1 in an expected text stands for the first temporary name.
        std::string error = c.error;
        for (const auto& [real, alias] : server.shown)
            if (auto at = error.find(alias + ": "); at != std::string::npos) error.replace(at, alias.size(), real);
        if (error.empty())
            EXPECT_TRUE(done) << done.error();
        else
            EXPECT_EQ(done ? std::string("success") : done.error(), error);
        EXPECT_EQ(server.log, c.log);
        EXPECT_EQ(server.files, c.files);
    }
}

// Once a folder has refused the temporary name or the renaming, its later files go
// straight to their own names: a folder upload into a drop folder sends each file once.
TEST(ReplacingUpload, AFolderThatRefusedIsRememberedForTheNextFiles) {
    for (bool refuse_temp : {true, false}) {
        SCOPED_TRACE(refuse_temp ? "temporary name refused" : "renaming refused");
        MemoryServer server;
        server.folders.insert("/e");
        (refuse_temp ? server.refuse_temp : server.refuse_moves) = true;
        ReplacingUpload upload;
        Source a{"a"}, b{"b"}, c{"c"};
        ASSERT_TRUE(upload.run(server, a.reader(), "/d/a", go_on, a.rewind()));
        server.log.clear();
        ASSERT_TRUE(upload.run(server, b.reader(), "/d/b", go_on, b.rewind()));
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
        server.refuse_temp = server.refuse_moves = false;
        ASSERT_TRUE(upload.run(server, c.reader(), "/e/c", go_on, c.rewind()));
        EXPECT_EQ(server.log.size(), 3u);
    }
}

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
        EXPECT_EQ(temp.size(), 1 + c.stem.size() + 1 + 12 + 5);
        EXPECT_EQ(temp.substr(0, c.stem.size() + 2), "." + c.stem + ".");
        EXPECT_TRUE(temp.ends_with(".part"));
        EXPECT_TRUE(is_temp("/" + temp));
    }
    // Two temporary names for one target differ, so two uploads never share one.
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) names.insert(temp_name_for(std::string(255, 'q')));
    EXPECT_EQ(names.size(), 100u);
}
