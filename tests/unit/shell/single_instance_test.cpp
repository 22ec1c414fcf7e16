// One running copy per data folder: the lock and the socket that let a second launch
// hand over to the first, between threads and between processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/single_instance.hpp"

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarrow-instance-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(top_, ec);
    }

    // Answers requests on `claim` until stopped, noting each start-up id presented.
    struct Server {
        const DataFolderClaim& claim;
        std::mutex mutex;
        std::vector<std::string> presented;
        std::atomic<bool> stop{false};
        std::thread thread{[this] {
            while (!stop) {
                pollfd p{claim.listen_fd(), POLLIN, 0};
                if (::poll(&p, 1, 20) > 0)
                    claim.serve_one([this](const std::string& id) {
                        std::lock_guard lock(mutex);
                        presented.push_back(id);
                    });
            }
        }};
        explicit Server(const DataFolderClaim& c) : claim(c) {}
        ~Server() {
            stop = true;
            thread.join();
        }
        std::vector<std::string> seen() {
            std::lock_guard lock(mutex);
            return presented;
        }
    };

    fs::path top_;
};

TEST_F(SingleInstance, ASecondClaimOnTheSameFolderAsksTheFirstToPresentItsWindow) {
    const fs::path dir = top_ / "data" / "dev.tarrow.tarrowftp";
    auto first = DataFolderClaim::claim(dir);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->held());
    Server server(*first);

    auto second = DataFolderClaim::claim(dir);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->held());
    ASSERT_TRUE(second->ask_to_present("launch-1_TIME42", 10s));
    ASSERT_TRUE(second->ask_to_present("", 10s));
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"launch-1_TIME42", ""}));

    // Another data folder (another XDG_DATA_HOME) is a copy of its own.
    auto other = DataFolderClaim::claim(top_ / "other" / "dev.tarrow.tarrowftp");
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->held());
}

// The lock is the process's: a launch in another process finds it, and asks across.
TEST_F(SingleInstance, ALaunchInAnotherProcessHandsOverAndEnds) {
    const fs::path dir = top_ / "data";
    auto first = DataFolderClaim::claim(dir);
    ASSERT_TRUE(first && first->held());
    Server server(*first);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto claim = DataFolderClaim::claim(dir);
        _exit(claim && !claim->held() && claim->ask_to_present("from-child", 10s) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"from-child"}));
}

// Once the first has gone (its lock with it, its socket left behind), the next launch
// holds the folder and listens afresh.
TEST_F(SingleInstance, TheNextLaunchAfterTheHolderEndedHoldsTheFolder) {
    const fs::path dir = top_ / "data";
    {
        auto first = DataFolderClaim::claim(dir);
        ASSERT_TRUE(first && first->held());
    }
    EXPECT_TRUE(fs::exists(dir / "instance.sock"));
    auto next = DataFolderClaim::claim(dir);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(next->held());
    Server server(*next);
    auto later = DataFolderClaim::claim(dir);
    ASSERT_TRUE(later && !later->held());
    EXPECT_TRUE(later->ask_to_present("x", 10s));
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"x"}));
}

// A data folder deeper than a socket address can name still works.
TEST_F(SingleInstance, AFolderPathLongerThanASocketAddressWorks) {
    fs::path dir = top_;
    while (dir.string().size() < 200) dir /= "a-rather-long-folder-name";
    auto first = DataFolderClaim::claim(dir);
    ASSERT_TRUE(first && first->held()) << (first ? "" : first.error());
    Server server(*first);
    auto second = DataFolderClaim::claim(dir);
    ASSERT_TRUE(second && !second->held());
    EXPECT_TRUE(second->ask_to_present("deep", 10s));
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"deep"}));
}

// A holder that never answers (its loop stuck or ending) fails the ask within its wait
// (the request still waits there, and is met once the loop turns again); a request that
// is not one presents nothing.
TEST_F(SingleInstance, NoAnswerFailsTheAskAndAStrangeRequestPresentsNothing) {
    const fs::path dir = top_ / "data";
    auto first = DataFolderClaim::claim(dir);
    ASSERT_TRUE(first && first->held());
    auto second = DataFolderClaim::claim(dir);
    ASSERT_TRUE(second && !second->held());
    EXPECT_FALSE(second->ask_to_present("", 300ms));

    Server server(*first);
    for (const char* request : {"quit\n", "presentation\n", "present"}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir / "instance.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_GT(::send(fd, request, std::strlen(request), MSG_NOSIGNAL), 0);
        ::shutdown(fd, SHUT_WR);
        char answer[32];
        EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0) << request;  // closed without an answer
        ::close(fd);
    }
    EXPECT_TRUE(second->ask_to_present("again", 10s));
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"", "again"}));
}

}  // namespace
}  // namespace tarrow
