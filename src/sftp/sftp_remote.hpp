#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link_rate.hpp"
#include "remote/remote.hpp"
#include "remote/replacing_upload.hpp"
#include "ssh_handles.hpp"
#include "ssh_waits.hpp"

namespace tarrow {

// The SFTP implementation of Remote over one logged-in libssh2 session.
class SftpRemote final : public Remote, private UploadSteps {
public:
    // A new connection to the same server, for removing what a broken one left.
    using Reopen = std::function<Result<std::unique_ptr<Remote>>()>;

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

private:
    LIBSSH2_SESSION* session() const { return connection_.session.get(); }
    LIBSSH2_SFTP* sftp() const { return connection_.sftp.get(); }
    std::string error(int code) const;
    std::string last_error() const;
    Result<std::string> real_path(const std::string& path);
    SftpHandlePtr open_handle(const std::string& path, unsigned long flags, long mode, int type);
    int stat(const std::string& path, int kind, LIBSSH2_SFTP_ATTRIBUTES& attrs);
    // Closes the handle with our waits (a plain release waits as long as the session).
    int close_handle(SftpHandlePtr handle);

    // The steps of a replacing upload.
    TargetKind probe(const std::string& path) override;
    SendOutcome send(const Reader& reader, const std::string& path, const Progress& progress,
                     const std::string* replaces, bool fresh) override;
    Status move(const std::string& from, const std::string& to) override;
    void discard(const std::string& path) override;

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
};

}  // namespace tarrow
