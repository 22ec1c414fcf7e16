#include "lib/transfers/transfer_worker.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/transfers/transfer_file.hpp"
#include "lib/local/local_files.hpp"
#include "remote/capped_text.hpp"
#include "remote/os_error.hpp"
#include "remote/utf8.hpp"
#include "lib/transfers/transfer_progress.hpp"
#include "lib/transfers/transfer_walk.hpp"

namespace tarrow {

namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

Status upload_file(Remote& remote, const std::string& local_path, const std::string& remote_path,
                   TransferProgress& progress, const CancelFlag& cancel) {
    UniqueFd file = TRY(open_upload_source(local_path));
    const int fd = file.get();
    Reader reader = [fd, &local_path](std::span<char> buf) -> Result<std::size_t> {
        auto got = read_some(fd, buf);
        if (!got) return fail(capped(local_path) + ": " + got.error());
        return got;
    };
    // A file that has to be sent twice (a server that refuses the renaming) counts once.
    Rewind rewind = [fd, &local_path, &progress, before = progress.transferred]() -> Status {
        if (::lseek(fd, 0, SEEK_SET) != 0) return fail(fmt::format("{}: {}", capped(local_path), os_error_text(errno)));
        progress.transferred = before;
        return {};
    };
    TRY_VOID(remote.upload(reader, remote_path, progress_callback(progress, cancel), rewind));
    if (auto note = remote.take_upload_note()) progress.notes.push_back(std::move(*note));
    return {};
}

// Downloads into `name` inside the open folder `dir`; `shown` is the local path for texts.
// `through_link`: a link at `name` is the user's own choice of target (DownloadFile).
Status download_into(Remote& remote, const std::string& remote_path, int dir, const std::string& name,
                     const std::string& shown, TransferProgress& progress, const CancelFlag& cancel,
                     bool through_link = false) {
    DownloadFile file = TRY(DownloadFile::create(dir, name, shown, through_link));
    Writer writer = [&file](std::span<const char> bytes) { return file.write(bytes); };
    Status got = remote.download(remote_path, writer, progress_callback(progress, cancel));
    Status end = got ? file.commit() : file.discard(got.error());
    progress.kept_temporary = file.temporary_kept();
    return end;
}

Status download_file(Remote& remote, const std::string& remote_path, const std::string& local_path,
                     TransferProgress& progress, const CancelFlag& cancel) {
    std::filesystem::path local(local_path);
    std::string parent = local.parent_path().string();
    if (!parent.empty()) TRY_VOID(make_dirs(parent));
    int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(fmt::format("{}: {}", capped(local_path), os_error_text(errno)));
    UniqueFd held(dir);
    // The user named this file: a link there leads to the file they mean. Inside a folder
    // download, names come from the server, and links are never followed.
    return download_into(remote, remote_path, dir, local.filename().string(), local_path, progress, cancel, true);
}

std::uint64_t sum_sizes(const std::vector<TreeFile>& files) {
    return std::accumulate(files.begin(), files.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const TreeFile& file) { return sum + file.size; });
}

Status upload_single(Remote& remote, const TransferJob& job, TransferProgress& progress) {
    struct stat st{};
    if (::stat(job.local_path.c_str(), &st) == 0) progress.total = static_cast<std::uint64_t>(st.st_size);
    set_current_file(progress, job.local_path);
    return upload_file(remote, job.local_path, job.remote_path, progress, job.cancel);
}

Status download_single(Remote& remote, const TransferJob& job, TransferProgress& progress) {
    progress.total = remote.size(job.remote_path);
    set_current_file(progress, job.remote_path);
    return download_file(remote, job.remote_path, job.local_path, progress, job.cancel);
}

Status upload_folder(Remote& remote, const TransferJob& job, TransferProgress& progress) {
    std::vector<TreeFolder> folders;
    std::vector<TreeFile> files;
    TRY_VOID(collect_local_tree(job.local_path, job.remote_path, folders, files));
    progress.total = sum_sizes(files);
    // Folders that exist already are no obstacle, so every mkdir error is ignored (a
    // job's FTP connection does not even ask for a folder its listing shows there).
    (void)remote.mkdir(job.remote_path);
    for_each_folder_path(job.remote_path, folders, [&remote](const std::string& dir) { (void)remote.mkdir(dir); });
    for (const TreeFile& file : files) {
        set_current_file(progress, repair_utf8(file.local_path));
        TRY_VOID(upload_file(remote, file.local_path, file.remote_path, progress, job.cancel));
    }
    return {};
}

// Opens the folder of one downloaded file below the chosen folder, link by link refused.
// Consecutive files mostly share a folder, so the last one opened is kept.
class FolderCache {
public:
    explicit FolderCache(std::string root) : root_(std::move(root)) {}

    Result<int> open(const TreeFile& file) {
        if (fd_ && file.local_dirs == dirs_) return fd_.get();
        fd_ = UniqueFd();
        TRY_VOID(make_dirs(root_));
        int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(path_error(root_, errno));
        UniqueFd current(root);
        std::string shown = root_;
        for (const std::string& name : file.local_dirs) {
            shown = join_local(shown, name);
            current = TRY(open_child_dir(current.get(), name, shown));
        }
        dirs_ = file.local_dirs;
        fd_ = std::move(current);
        return fd_.get();
    }

private:
    std::string root_;
    std::vector<std::string> dirs_;
    UniqueFd fd_;
};

Status download_folder(Remote& remote, const TransferJob& job, TransferProgress& progress) {
    std::vector<TreeFile> files;
    TRY_VOID(collect_remote_tree(remote, job.remote_path, job.local_path, files));
    progress.total = sum_sizes(files);
    FolderCache folders(job.local_path);
    for (const TreeFile& file : files) {
        set_current_file(progress, file.remote_path);
        int dir = TRY(folders.open(file));
        TRY_VOID(download_into(remote, file.remote_path, dir, file.local_name, file.local_path, progress,
                               job.cancel));
    }
    return {};
}

Status do_job(Remote& remote, const TransferJob& job, TransferProgress& progress) {
    if (job.direction == TransferDirection::upload)
        return job.is_dir ? upload_folder(remote, job, progress) : upload_single(remote, job, progress);
    return job.is_dir ? download_folder(remote, job, progress) : download_single(remote, job, progress);
}

bool raised(const CancelFlag& flag) { return flag && flag->load(); }

class Worker {
public:
    Worker(ShellPort& shell, ConnParams params, ConnectPaths paths, Opener opener, CancelFlag stop)
        : emit_(emit_callback(shell)), params_(std::move(params)), paths_(std::move(paths)),
          opener_(std::move(opener)), stop_(std::move(stop)) {}

    void run(TransferChannel::Receiver& jobs) {
        while (std::optional<TransferJob> job = jobs.receive()) run_job(*job);
        if (conn_) conn_->close();
        conn_.reset();
    }

private:
    void run_job(const TransferJob& job) {
        if (raised(job.cancel) || raised(stop_)) {
            emit_(transfer_event(job.id, TransferState::cancelled));
            return;
        }
        emit_(transfer_event(job.id, TransferState::active));
        TransferProgress progress(job.id, emit_);
        progress.stop = stop_;
        Status result;
        try {
            result = work(job, progress);
        } catch (const std::exception& e) {
            // Nothing below should throw; if something does, the job still gets its end.
            result = fail(e.what());
        }
        // A connection whose waits were cut short is out of step: dropped without a word.
        if (conn_ && conn_->interrupt().tripped()) conn_.reset();
        if (result) {
            std::optional<std::string> notes;
            for (const std::string& note : progress.notes) notes = notes ? *notes + "; " + note : note;
            emit_(transfer_event(job.id, TransferState::done, progress.transferred, progress.transferred,
                                 std::nullopt, std::move(notes)));
        } else if ((progress.cancelled || raised(job.cancel) || raised(stop_)) && !progress.kept_temporary) {
            // Stopped on the way, by the callback or by a wait that ended for the flag.
            emit_(transfer_event(job.id, TransferState::cancelled));
        } else {
            // The connection may be in any state after a failure; the next job starts afresh.
            conn_.reset();
            emit_(transfer_event(job.id, TransferState::error, 0, std::nullopt, std::nullopt, result.error()));
        }
    }

    Status work(const TransferJob& job, TransferProgress& progress) {
        // Refused before any connection or file is opened, for every kind of job.
        TRY_VOID(check_no_nul(job.local_path));
        if (!conn_) {
            // A server that takes the connection and then says nothing must not hold a
            // cancelled transfer, or the workers' stop, for long either.
            Interrupt connecting;
            connecting.watch(job.cancel, kStopGrace);
            connecting.watch(stop_, kStopGrace);
            conn_ = TRY(opener_(params_, paths_, &connecting));
            if (raised(job.cancel) || raised(stop_)) return fail(kCancelled);
        }
        conn_->forget_folder_contents();
        // A stalled transfer sees neither flag through its progress; its waits do, and
        // end once the transfer has had its moment to stop on its own.
        Interrupt& interrupt = conn_->interrupt();
        interrupt.clear();
        interrupt.watch(job.cancel, kStopGrace);
        interrupt.watch(stop_, kStopGrace);
        progress.last_emit = std::chrono::steady_clock::now();
        return do_job(*conn_, job, progress);
    }

    EmitFn emit_;
    ConnParams params_;
    ConnectPaths paths_;
    Opener opener_;
    CancelFlag stop_;
    std::unique_ptr<Remote> conn_;
};

struct ThreadStart {
    ShellPort& shell;
    ConnParams params;
    ConnectPaths paths;
    TransferChannel::Receiver jobs;
    Opener opener;
    std::shared_ptr<WorkerThreads::Registry> registry;
    WorkerThreads::StopFlag stop;
};

void* worker_thread(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    try {
        transfer_worker(start->shell, std::move(start->params), std::move(start->paths), std::move(start->jobs),
                        std::move(start->opener), std::move(start->stop));
    } catch (...) {
        // A worker that fails drops its receiving end with it; enqueue_transfer then
        // answers "Transfer worker stopped". The process goes on.
    }
    if (auto registry = std::move(start->registry)) {
        start.reset();
        registry->ended(::pthread_self());
    }
    return nullptr;
}

}  // namespace

void transfer_worker(ShellPort& shell, ConnParams params, ConnectPaths paths, TransferChannel::Receiver jobs,
                     Opener opener, WorkerThreads::StopFlag stop) {
    Worker worker(shell, std::move(params), std::move(paths), std::move(opener), std::move(stop));
    worker.run(jobs);
}

Status start_transfer_worker(ShellPort& shell, ConnParams params, ConnectPaths paths,
                             TransferChannel::Receiver jobs, Opener opener, WorkerThreads& threads) {
    auto start = std::make_unique<ThreadStart>(
        ThreadStart{shell, std::move(params), std::move(paths), std::move(jobs), std::move(opener),
                    threads.registry(), threads.stop_flag()});
    pthread_attr_t attr;
    if (int err = ::pthread_attr_init(&attr); err != 0)
        return fail("unable to start the transfer worker: " + os_error_text(err));
    ::pthread_attr_setstacksize(&attr, kWorkerStack);
    int err = threads.start(&attr, worker_thread, start.get());
    ::pthread_attr_destroy(&attr);
    if (err != 0) return fail("unable to start the transfer worker: " + os_error_text(err));
    start.release();  // the thread owns it now
    return {};
}

}  // namespace tarrow
