// A folder of many new files uploaded through the queue's worker to each FTP server of
// the fixtures (ProFTPD, and pure-ftpd and vsftpd in their default settings), then
// uploaded again over itself. pure-ftpd slows every failed command and hangs up after
// about fifty: the job must not ask anything per file that fails for a new name.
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

class FtpFolderUpload : public ::testing::TestWithParam<Kind> {};

TEST_P(FtpFolderUpload, TwoThousandNewFilesArriveWholeAndThenReplaceThemselves) {
    const std::string prefix = GetParam().prefix;
    if (!var(prefix + "PORT") || !var(prefix + "ROOT"))
        GTEST_SKIP() << GetParam().name << " not running (" << prefix << "*)";
    constexpr int kFiles = 2000;
    ConnParams params;
    params.protocol = Protocol::ftp;
    params.host = "127.0.0.1";
    params.port = static_cast<std::uint16_t>(std::atoi(var(prefix + "PORT")));
    params.user = var(prefix + "USER");
    params.password = var(prefix + "PASSWORD");
    params.passive = true;

    TempDir tmp;
    for (int i = 0; i < kFiles; ++i) write_file(tmp / fmt::format("src/f{}.txt", i), fmt::format("file {}", i));
    const fs::path root = var(prefix + "ROOT");
    const fs::path target = root / fmt::format("folder-upload-{}", ::getpid());
    fs::remove_all(target);
    const std::string remote =
        GetParam().jailed ? "/" + fs::relative(target, root.parent_path()).string() : target.string();

    RecordingShell shell;
    WorkerThreads workers;
    auto [sender, receiver] = TransferChannel::make();
    Opener opener = [](const ConnParams& p, const ConnectPaths& paths) { return open_remote(p, paths); };
    ASSERT_TRUE(start_transfer_worker(shell, params, ConnectPaths{}, std::move(receiver), opener, workers));
    // The second job finds every file there and replaces each.
    ASSERT_TRUE(sender.send(make_job(1, TransferDirection::upload, tmp / "src", remote, true)));
    ASSERT_TRUE(sender.send(make_job(2, TransferDirection::upload, tmp / "src", remote, true)));
    { auto gone = std::move(sender); }
    ASSERT_TRUE(shell.wait_final({1, 2}, std::chrono::seconds(280)));
    workers.join_all();
    for (std::uint64_t id : {1, 2}) {
        const Seen end = shell.events_for(id).back();
        EXPECT_EQ(end.state, "done") << end.json;
    }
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

INSTANTIATE_TEST_SUITE_P(Servers, FtpFolderUpload,
                         ::testing::Values(Kind{"proftpd", "TARROW_FTP_", true},
                                           Kind{"pureftpd", "TARROW_PUREFTPD_", false},
                                           Kind{"vsftpd", "TARROW_VSFTPD_", false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarrow::transfer_test
