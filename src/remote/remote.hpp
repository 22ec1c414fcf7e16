#pragma once
// One live connection to one server; FTP, explicit FTPS and SFTP look alike behind it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.hpp"
#include "wait_limits.hpp"

namespace tarrow {

enum class EntryKind : std::uint8_t { file = 0, dir = 1, link = 2 };

const char* entry_kind_text(EntryKind kind);

struct ListEntry {
    std::string name;
    std::string path;
    EntryKind kind = EntryKind::file;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // ms since the Unix epoch
    // Its name (or its folder's) was not UTF-8: `name` is repaired and `path` is marked,
    // so that it addresses no file (name_bytes.hpp). Last, so the fields above keep
    // their places in aggregate initialisers.
    bool name_repaired = false;
    // Where a link leads, as the server's bytes, where its listing tells (a relative
    // target is relative to the link's folder).
    std::optional<std::string> link_target{};
};

struct Listing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<ListEntry> entries;
    // Lines of the server's listing whose name could not be known exactly, so not among
    // the entries.
    std::size_t left_out = 0;
};

// Stores all of the block or fails with an error text.
using Writer = std::function<Status(std::span<const char>)>;
// Fills up to buf.size() bytes and tells how many; 0 is the end.
using Reader = std::function<Result<std::size_t>(std::span<char>)>;
// Told the length of the chunk just moved; false stops the transfer with "Cancelled".
using Progress = std::function<bool(std::uint64_t)>;
// Starts an upload's reader again at its first byte and takes back the progress counted
// for it, for a file that has to be sent a second time.
using Rewind = std::function<Status()>;

inline constexpr std::size_t kChunkSize = 65536;
inline constexpr const char* kCancelled = "Cancelled";

class Remote {
public:
    virtual ~Remote() = default;
    Remote() = default;
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    virtual Result<std::string> pwd() = 0;
    virtual Result<Listing> list(const std::string& path) = 0;
    virtual Status mkdir(const std::string& path) = 0;
    virtual Status delete_file(const std::string& path) = 0;
    virtual Status remove_dir(const std::string& path) = 0;
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    virtual std::optional<std::uint64_t> size(const std::string& path) = 0;
    // The writer may run on a thread of the remote's own (one call at a time, none after
    // download returns), so progress, on the caller's thread, may count bytes it has yet
    // to get; the download succeeds only once the writer has taken every byte.
    virtual Status download(const std::string& remote_path, const Writer& writer,
                            const Progress& progress) = 0;
    // Leaves a file already at `remote_path` untouched until the new content is whole
    // (replacing_upload.hpp). With `rewind` a server that refuses the renaming still
    // takes a new file, sent again under its own name.
    virtual Status upload(const Reader& reader, const std::string& remote_path, const Progress& progress,
                          const Rewind& rewind = {}) = 0;
    virtual bool alive() = 0;
    virtual void close() = 0;
    virtual std::optional<std::string> welcome() = 0;
    // Depth first over list/delete_file/remove_dir; implementations may override
    // (FTP changes to the parent folder first).
    virtual Status remove_tree(const std::string& path);
    // What the last successful upload left that the user should know about (an original
    // it replaced that could not be removed), once; nothing by default.
    virtual std::optional<std::string> take_upload_note() { return std::nullopt; }
    // A transfer job begins: what the connection learnt of folders' contents for earlier
    // jobs' uploads (FTP keeps one listing per folder) is dropped, so no job decides by
    // what another saw. From then on the connection is a job's: FTP's mkdir leaves a
    // folder its listing shows be, rather than send a command that fails.
    virtual void forget_folder_contents() {}

    // What ends this connection's waits early; its owner watches its flags here, on the
    // thread that uses the connection. A wait that ends so fails with "Cancelled", and a
    // connection whose interrupt tripped is out of step: its owner drops it. A Remote
    // that passes its work on to another passes this on too.
    virtual Interrupt& interrupt() { return interrupt_; }

private:
    Interrupt interrupt_;
};

// The folder's path text, "/" unless it already ends with one, then the name.
std::string entry_path(const std::string& folder, const std::string& name);

}  // namespace tarrow
