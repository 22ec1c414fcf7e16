// A folder of many new files uploaded through the queue's worker to each FTP server of
// the fixtures (ProFTPD, and pure-ftpd and vsftpd in their default settings), then
// uploaded again over itself. pure-ftpd slows every failed command and hangs up after
// about fifty: the job must not ask anything per file that fails for a new name, nor
// make again a folder that is there.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/transfers/transfer_worker.hpp"
#include "open_remote/open_remote.hpp"
#include "unit/lib/transfer_fakes.hpp"

namespace tarrow::transfer_test {
namespace {

namespace fs = std::filesystem;

const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

struct Kind {
    friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
    const char* name;
    const char* prefix;
    bool jailed;  // the server shows the user's home as "/"
};

const char* var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v && *v ? v : nullptr;
}

class FtpFolderUpload : public ::testing::TestWithParam<Kind> {
protected:
    // `src` uploaded to a fresh folder of the server's, as two jobs one after the other:
    // the second finds everything there and replaces each file. Both must end done.
    // Returns the folder as seen on this machine.
    fs::path upload_twice(const fs::path& src, const char* folder) {
        const std::string prefix = GetParam().prefix;
        ConnParams params;
        params.protocol = Protocol::ftp;
        params.host = "127.0.0.1";
        params.port = static_cast<std::uint16_t>(std::atoi(var(prefix + "PORT")));
        params.user = var(prefix + "USER");
        params.password = var(prefix + "PASSWORD");
        params.passive = true;

        const fs::path root = var(prefix + "ROOT");
        const fs::path target = root / fmt::format("{}-{}", folder, ::getpid());
        fs::remove_all(target);
        const std::string remote =
            GetParam().jailed ? "/" + fs::relative(target, root.parent_path()).string() : target.string();

        RecordingShell shell;
        WorkerThreads workers;
        auto [sender, receiver] = TransferChannel::make();
        Opener opener = [](const ConnParams& p, const ConnectPaths& paths, Interrupt* cut) {
            return open_remote(p, paths, cut);
        };
        EXPECT_TRUE(start_transfer_worker(shell, params, ConnectPaths{}, std::move(receiver), opener, workers));
        EXPECT_TRUE(sender.send(make_job(1, TransferDirection::upload, src, remote, true)));
        EXPECT_TRUE(sender.send(make_job(2, TransferDirection::upload, src, remote, true)));
        { auto gone = std::move(sender); }
        EXPECT_TRUE(shell.wait_final({1, 2}, std::chrono::seconds(280)));
        workers.join_all();
        for (std::uint64_t id : {1, 2}) {
            const auto events = shell.events_for(id);
            EXPECT_FALSE(events.empty()) << id;
            if (!events.empty()) {
                EXPECT_EQ(events.back().state, "done") << events.back().json;
            }
        }
        return target;
    }

    void SetUp() override {
        const std::string prefix = GetParam().prefix;
        if (!var(prefix + "PORT") || !var(prefix + "ROOT"))
            GTEST_SKIP() << GetParam().name << " not running (" << prefix << "*)";
    }
};

TEST_P(FtpFolderUpload, TwoThousandNewFilesArriveWholeAndThenReplaceThemselves) {
    constexpr int kFiles = 2000;
    TempDir tmp;
    for (int i = 0; i < kFiles; ++i) write_file(tmp / fmt::format("src/f{}.txt", i), fmt::format("file {}", i));
    const fs::path target = upload_twice(tmp / "src", "folder-upload");
    int found = 0;
    for (const auto& entry : fs::directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(name.starts_with("f") && name.ends_with(".txt")) << name;  // no temporary left
        EXPECT_EQ(read_file(entry.path().string()), "file " + name.substr(1, name.size() - 5));
        ++found;
    }
    EXPECT_EQ(found, kFiles);
    fs::remove_all(target);
}

// The second job finds the chosen folder and its 140 subfolders there, more than
// pure-ftpd takes failing commands: whatever the job asks of a folder that is there
// must not fail.
TEST_P(FtpFolderUpload, ATreeOfManyFoldersUploadedAgainOverItself) {
    constexpr int kFolders = 70;
    TempDir tmp;
    for (int i = 0; i < kFolders; ++i)
        write_file(tmp / fmt::format("src/d{}/inner/f.txt", i), fmt::format("file {}", i));
    const fs::path target = upload_twice(tmp / "src", "tree-upload");
    int found = 0;
    for (const auto& entry : fs::directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(name.starts_with("d")) << name;
        const fs::path inner = entry.path() / "inner";
        for (const auto& file : fs::directory_iterator(inner))
            EXPECT_EQ(file.path().filename(), "f.txt");  // no temporary left
        EXPECT_EQ(read_file((inner / "f.txt").string()), "file " + name.substr(1));
        ++found;
    }
    EXPECT_EQ(found, kFolders);
    fs::remove_all(target);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpFolderUpload,
                         ::testing::Values(Kind{"proftpd", "TARROW_FTP_", true},
                                           Kind{"pureftpd", "TARROW_PUREFTPD_", false},
                                           Kind{"vsftpd", "TARROW_VSFTPD_", false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarrow::transfer_test
