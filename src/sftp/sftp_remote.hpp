#pragma once
#include <optional>
#include <string>

#include "link_rate.hpp"
#include "remote/remote.hpp"
#include "ssh_handles.hpp"

namespace tarrow {

// The SFTP implementation of Remote over one logged-in libssh2 session.
class SftpRemote final : public Remote {
public:
    SftpRemote(SshConnection connection, std::optional<std::string> banner);

    Result<std::string> pwd() override;
    Result<Listing> list(const std::string& path) override;
    Status mkdir(const std::string& path) override;
    Status delete_file(const std::string& path) override;
    Status remove_dir(const std::string& path) override;
    Status rename(const std::string& from, const std::string& to) override;
    std::optional<std::uint64_t> size(const std::string& path) override;
    Status download(const std::string& remote_path, const Writer& writer,
                    const Progress& progress) override;
    Status upload(const Reader& reader, const std::string& remote_path,
                  const Progress& progress) override;
    bool alive() override;
    void close() override;
    std::optional<std::string> welcome() override;

private:
    LIBSSH2_SESSION* session() const { return connection_.session.get(); }
    LIBSSH2_SFTP* sftp() const { return connection_.sftp.get(); }
    std::string error(int code) const;
    std::string last_error() const;
    Result<std::string> real_path(const std::string& path);

    SshConnection connection_;
    std::optional<std::string> banner_;
    // What each direction of this connection carried lately, so that every
    // transfer starts with a window that fits the link.
    LinkRate download_rate_;
    LinkRate upload_rate_;
};

}  // namespace tarrow
