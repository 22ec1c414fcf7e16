#include <gtest/gtest.h>

#include "remote/folder_contents.hpp"

using namespace tarrow;

namespace {

// Where a link leads: from its own folder, or from the top; "." and ".." go by the text.
TEST(LinkDestination, RelativeAndAbsoluteTargets) {
    struct Case {
        const char* link;
        const char* target;
        const char* destination;
    };
    const Case cases[] = {
        {"/a/b/l", "x.txt", "/a/b/x.txt"},
        {"/a/b/l", "./x.txt", "/a/b/x.txt"},
        {"/a/b/l", "../c/x.txt", "/a/c/x.txt"},
        {"/a/b/l", "c//d/../x.txt", "/a/b/c/x.txt"},
        {"/a/b/l", "/srv/./y/../x.txt", "/srv/x.txt"},
        // Above the top is the top.
        {"/a/l", "../../../x.txt", "/x.txt"},
        {"/l", "/../x.txt", "/x.txt"},
        // A path from the current folder keeps what it cannot take out.
        {"d/l", "../x.txt", "x.txt"},
        {"l", "../x.txt", "../x.txt"},
        {"l", "../../x.txt", "../../x.txt"},
        // A target that names a folder still does.
        {"/a/l", "sub/", "/a/sub/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        EXPECT_EQ(link_destination(c.link, c.target), c.destination);
    }
}

}  // namespace
