#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <utility>

#include "link_rate.hpp"
#include "remote/folder_contents.hpp"
#include "remote/remote.hpp"
#include "remote/replacing_upload.hpp"
#include "ssh_handles.hpp"
#include "ssh_waits.hpp"

namespace tarrow {

// A file up to this size (all of it read before anything is sent) goes straight to
// its name when no file is there: it saves the temporary name's two round trips, which
// over loopback still made a fifth of a 1 MiB file's time.
inline constexpr std::size_t kStraightToNameLimit = 1024 * 1024;

// The SFTP implementation of Remote over one logged-in libssh2 session.
class SftpRemote final : public Remote, private UploadSteps {
public:
    // A new connection to the same server, for removing what a broken one left; its
    // connect ends once the interrupt given is raised.
    using Reopen = std::function<Result<std::unique_ptr<Remote>>(Interrupt*)>;

    SftpRemote(SshConnection connection, std::optional<std::string> banner, Reopen reopen = {});

    Result<std::string> pwd() override;
    Result<Listing> list(const std::string& path) override;
    Status mkdir(const std::string& path) override;
    Status delete_file(const std::string& path) override;
    Status remove_dir(const std::string& path) override;
    Status rename(const std::string& from, const std::string& to) override;
    std::optional<std::uint64_t> size(const std::string& path) override;
    Status download(const std::string& remote_path, const Writer& writer,
                    const Progress& progress) override;
    Status upload(const Reader& reader, const std::string& remote_path, const Progress& progress,
                  const Rewind& rewind = {}) override;
    bool alive() override;
    void close() override;
    std::optional<std::string> welcome() override;
    std::optional<std::string> take_upload_note() override { return uploads_.take_note(); }
    void forget_folder_contents() override;

private:
    // The protocol's rename, which OpenSSH's server never lets replace an entry.
    Status plain_rename(const std::string& from, const std::string& to);
    LIBSSH2_SESSION* session() const { return connection_.session.get(); }
    LIBSSH2_SFTP* sftp() const { return connection_.sftp.get(); }
    std::string error(int code) const;
    std::string last_error() const;
    Result<std::string> real_path(const std::string& path);
    SftpHandlePtr open_handle(const std::string& path, unsigned long flags, long mode, int type);
    int stat(const std::string& path, int kind, LIBSSH2_SFTP_ATTRIBUTES& attrs);
    // A new connection for cleaning up after this one broke, which a cancel or a
    // disconnect cuts short as it did this one (each with its grace anew).
    Result<std::unique_ptr<Remote>> reopen();
    // Closes the handle with our waits (a plain release waits as long as the session).
    int close_handle(SftpHandlePtr handle);

    // The server answered the last request with a status (a refusal), rather than the
    // connection failing.
    bool refused() const;
    // Ends an upload that created its file exclusively: what is not whole goes.
    Status finish_new(SendOutcome sent, const std::string& path);
    // The file just created for `path` with `permissions` as its mode has exactly that
    // mode (looked at once per folder and mode).
    bool created_as_asked(LIBSSH2_SFTP_HANDLE* file, const std::string& path, unsigned long permissions);
    // Writes everything `reader` gives into the open `file`, sets `permissions` when
    // given, and closes it.
    SendOutcome write_through(SftpHandlePtr file, const Reader& reader, const Progress& progress,
                              std::optional<unsigned long> permissions);

    // At a job's second upload into `folder`, its names are read once: later uploads
    // there skip the look at their name.
    void learn_folder(const std::string& folder);
    // The names in `folder` with what their attributes say, or none when it cannot be read.
    // At most kListedNamesLimit entries are read (about forty round trips on OpenSSH's
    // server); `read` tells how many were.
    std::optional<std::map<std::string, ListedName>> read_names(const std::string& folder, std::size_t& read);
    static constexpr std::size_t kListedNamesLimit = 4096;
    // What is at `path` now, asked of the server.
    TargetKind look_at(const std::string& path);

    // The steps of a replacing upload.
    TargetKind probe(const std::string& path) override;
    TargetKind probe_afresh(const std::string& path) override { return look_at(path); }
    std::string destination(const std::string& path) override;
    SendOutcome send(const Reader& reader, const std::string& path, const Progress& progress,
                     const std::string* replaces, bool fresh) override;
    Status move(const std::string& from, const std::string& to) override;
    // The rename that replaces a file at `to`, where the server has one.
    Status replacing_rename(const std::string& from, const std::string& to);
    Status move_back(const std::string& from, const std::string& to) override;
    Status discard(const std::string& path) override;

    SshConnection connection_;
    SshWaits waits_;
    std::optional<std::string> banner_;
    Reopen reopen_;
    ReplacingUpload uploads_;
    // What each direction of this connection carried lately, so that every
    // transfer starts with a window that fits the link.
    LinkRate download_rate_;
    LinkRate upload_rate_;
    // Asked for at the first replacing rename; after the connection so that it closes
    // first.
    // posix-rename@openssh.com (the rename that replaces its target in one step) was
    // answered as not supported on this connection.
    bool posix_rename_unsupported_ = false;
    // The regular file the last probe found, with its permissions.
    struct ProbedFile {
        std::string path;
        unsigned long permissions = 0;
    };
    std::optional<ProbedFile> probed_file_;
    // The folder whose last upload found a regular file at its name, if that was the
    // last upload.
    std::optional<std::string> replacing_in_;
    // Set once the connection carries transfer jobs (forget_folder_contents): only then
    // is a folder's listing kept, since a job's start is what drops it.
    bool in_job_ = false;
    // What this job's uploads know of their folders, and the folders it uploaded into
    // (true once listed: a folder is read once per job).
    FolderContents contents_;
    std::map<std::string, bool> job_folders_;
    // Folders and modes asked for at a create: whether the file came out with exactly
    // that mode.
    std::map<std::pair<std::string, unsigned long>, bool> created_modes_;
};

}  // namespace tarrow
