// A streamed reply on its way to the page: small ones go whole; large ones as frames
// that the page can parse one at a time, which together are the reply's value, and end
// with a line of their own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "lib/commands/listing_json.hpp"
#include "shell/reply_frames.hpp"

namespace tarrow {
namespace {

Listing listing_of(int entries) {
    Listing listing{"/big \"folder\"", "/", {}};
    for (int i = 0; i < entries; ++i) {
        // A name with a line break inside: frames are lines, so it must stay escaped.
        std::string name = "f\n" + std::to_string(i) + " \xc3\xa9 <b>";
        listing.entries.push_back({name, "/big/" + name, i % 5 ? EntryKind::file : EntryKind::dir,
                                   static_cast<std::uint64_t>(i), i});
    }
    return listing;
}

// Everything the writer sends, read until it closes its end.
std::string written_frames(Frames& body) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    bool finished = false;
    std::thread writer([&] {
        finished = write_frames(fds[1], body.written, *body.rest);
        close(fds[1]);
    });
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(finished);
    return all;
}

// The page's reading of frames: the head, then arrays appended to its last member.
Json value_of_frames(const std::string& frames, bool& ended) {
    Json value;
    ended = false;
    std::size_t start = 0;
    for (std::size_t end; (end = frames.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = frames.substr(start, end - start);
        EXPECT_FALSE(ended) << "a frame after the end";
        if (value.is_null()) {
            value = Json::parse(line);
        } else if (line.empty()) {
            ended = true;
        } else {
            for (Json& item : Json::parse(line)) value["entries"].push_back(std::move(item));
        }
    }
    EXPECT_EQ(start, frames.size()) << "text after the last line";
    return value;
}

TEST(ReplyFrames, AValueOrASmallListingGoesWholeAsItsText) {
    for (int entries : {0, 1, 40}) {
        Listing listing = listing_of(entries);
        PageBody body = page_body(listing_reply(listing));
        ASSERT_TRUE(std::holds_alternative<WholeText>(body)) << entries;
        EXPECT_EQ(std::get<WholeText>(body).text, listing_json_text(listing)) << entries;
    }
    const Json value{{"sessionId", "s1"}, {"welcome", nullptr}};
    PageBody body = page_body(value);
    ASSERT_TRUE(std::holds_alternative<WholeText>(body));
    EXPECT_EQ(std::get<WholeText>(body).text, json_text(value));
}

TEST(ReplyFrames, ALargeListingGoesAsFramesThatMakeItsValueAndEndWithAnEmptyLine) {
    // Past what goes whole: the head and the first entries' frame at once, then the rest.
    for (int entries : {4000, 12000}) {
        Listing listing = listing_of(entries);
        PageBody body = page_body(listing_reply(listing));
        ASSERT_TRUE(std::holds_alternative<Frames>(body)) << entries;
        Frames& frames = std::get<Frames>(body);
        const std::string first = frames.written;
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << entries;
        std::string all = written_frames(frames);  // what was written already, then the rest
        EXPECT_TRUE(all.starts_with(first));
        EXPECT_GE(std::count(all.begin(), all.end(), '\n'), 4);
        bool ended = false;
        EXPECT_EQ(value_of_frames(all, ended), Json::parse(listing_json_text(listing))) << entries;
        EXPECT_TRUE(ended);
    }
}

TEST(ReplyFrames, TheWriterStopsWhenThePageStopsReading) {
    PageBody body = page_body(listing_reply(listing_of(20000)));
    Frames& frames = std::get<Frames>(body);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    close(fds[0]);
    // No SIGPIPE ends the process: the writer is told and gives up.
    EXPECT_FALSE(write_frames(fds[1], frames.written, *frames.rest));
    close(fds[1]);
}

}  // namespace
}  // namespace tarrow
