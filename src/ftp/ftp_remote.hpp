#pragma once
// The FTP and explicit FTPS implementation of Remote.
#include <memory>

#include "data_channel.hpp"
#include "ftp_control.hpp"
#include "list_line.hpp"
#include "remote/conn_params.hpp"
#include "remote/folder_contents.hpp"
#include "remote/remote.hpp"
#include "remote/replacing_upload.hpp"

namespace tarrow::ftp {

// Waits the client allows itself; tests shorten them.
struct FtpTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds accept{kIdleLimit};
    // How long any wait on the server may go without a byte: a reply, a listing, a file's
    // data either way.
    std::chrono::milliseconds idle{kIdleLimit};
};

class FtpRemote final : public Remote, private UploadSteps {
public:
    FtpRemote(ConnParams params, FtpTimeouts timeouts, ControlConnection control, std::string welcome);

    Result<std::string> pwd() override;
    Result<Listing> list(const std::string& path) override;
    Status mkdir(const std::string& path) override;
    Status delete_file(const std::string& path) override;
    Status remove_dir(const std::string& path) override;
    Status rename(const std::string& from, const std::string& to) override;
    std::optional<std::uint64_t> size(const std::string& path) override;
    Status download(const std::string& remote_path, const Writer& writer, const Progress& progress) override;
    Status upload(const Reader& reader, const std::string& remote_path, const Progress& progress,
                  const Rewind& rewind = {}) override;
    bool alive() override;
    void close() override;
    std::optional<std::string> welcome() override;
    Status remove_tree(const std::string& path) override;
    std::optional<std::string> take_upload_note() override { return uploads_.take_note(); }
    void forget_folder_contents() override {
        contents_.forget_all();
        in_job_ = true;
    }

private:
    // One listing of the current folder: its entries named in `folder`, and how many
    // lines named no entry (ListStream::left_out).
    struct FolderRead {
        std::vector<ListEntry> entries;
        std::size_t left_out = 0;
        ListFormat format = ListFormat::list;
    };
    // The current folder's listing, hidden entries included where the server can: MLSD
    // where FEAT offers MLST, else LIST -a, else plain LIST (each fallback remembered).
    // `lines`: LIST's, whatever FEAT offers.
    Result<FolderRead> read_folder(const std::string& folder, bool lines = false);
    // One listing command on a data connection. `refused`: the server would not start
    // it and the connection still answers, so another command may be tried.
    Result<FolderRead> read_listing(const std::string& command, const std::string& folder, ListFormat format,
                                    bool& refused);
    // Whether FEAT lists MLST; asked once per connection.
    bool offers_mlst();
    Result<NetStream> open_data(std::string_view command);
    // Ends a data transfer: TLS goodbye, close, then the final reply.
    Status finish_data(NetStream& data);
    // Drops a failed data connection without a word to the server.
    void drop_data(NetStream& data);
    // Drops the data connection and asks the server to abandon the transfer.
    void abort_data(NetStream& data);
    // abort_data for a listing we stopped reading, with every wait bounded, ending with
    // the control connection in step again (or replaced, or hung up on).
    void abandon_listing(NetStream& data);
    // After a cancel: log out and log in afresh in place of this control connection.
    // False when that failed and the old connection is still in place.
    bool reconnect();
    // The folder PWD names, as the server's bytes.
    Result<std::string> pwd_bytes();
    // RNFR and RNTO, which on many servers replace an entry that has the new name.
    Status rename_over(const std::string& from, const std::string& to);

    // Lists `path`'s folder into contents_ unless this job has; a listing that fails
    // leaves it unlisted.
    void learn_folder_of(const std::string& path);
    // Where the link at `path` leads, from its folder's listing: where that listing's
    // form tells no targets (MLSD on many servers), the folder's LIST, once per job.
    std::optional<std::string> link_target_of(const std::string& path);

    // The steps of a replacing upload.
    TargetKind probe(const std::string& path) override;
    TargetKind probe_afresh(const std::string& path) override;
    std::string destination(const std::string& path) override;
    SendOutcome send(const Reader& reader, const std::string& path, const Progress& progress,
                     const std::string* replaces, bool fresh) override;
    Status move(const std::string& from, const std::string& to) override;
    Status move_back(const std::string& from, const std::string& to) override;
    Status discard(const std::string& path) override;

    ConnParams params_;
    FtpTimeouts timeouts_;
    ControlConnection control_;
    std::string welcome_;
    bool data_open_ = false;
    ReplacingUpload uploads_;
    // SIZE's answer without remembering it.
    std::optional<std::uint64_t> size_reply(const std::string& path);

    // The last path SIZE was asked for and what it told, for the download of that file
    // that follows it.
    std::optional<std::pair<std::string, std::optional<std::uint64_t>>> last_size_;
    // The server answered SIZE as a command it does not know.
    bool size_unknown_ = false;
    std::optional<bool> mlst_;     // FEAT's answer, once asked
    bool plain_list_ = false;      // the server took "-a" for a name, or refused it
    FolderContents contents_;      // what uploads of this job know of their folders
    bool in_job_ = false;          // a transfer worker's connection (forget_folder_contents)
};

// The connect sequence with explicit waits (connect_ftp uses the standard ones); every
// wait also ends once `interrupt` is raised.
Result<std::unique_ptr<FtpRemote>> connect_ftp_with(const ConnParams& params, const FtpTimeouts& timeouts,
                                                    Interrupt* interrupt = nullptr);

}  // namespace tarrow::ftp
