#include "sftp_remote.hpp"

#include <vector>

#include "remote/listing_order.hpp"
#include "remote/name_bytes.hpp"
#include "remote/parent_dir.hpp"
#include "remote/read_ahead.hpp"
#include "remote/utf8.hpp"
#include "sftp_list_entry.hpp"
#include "sftp_transfer.hpp"
#include "ssh_error.hpp"

namespace tarrow {

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

unsigned length_of(const std::string& text) { return static_cast<unsigned>(text.size()); }

}  // namespace

SftpRemote::SftpRemote(SshConnection connection, std::optional<std::string> banner, Reopen reopen)
    : connection_(std::move(connection)),
      waits_(connection_.session.get(), connection_.socket.get(), interrupt()),
      banner_(std::move(banner)),
      reopen_(std::move(reopen)) {}

std::string SftpRemote::error(int code) const { return waits_.text(code, sftp()); }

std::string SftpRemote::last_error() const { return waits_.last_text(sftp()); }

// Folder handles and file handles close on every path out of an operation.
SftpHandlePtr SftpRemote::open_handle(const std::string& path, unsigned long flags, long mode, int type) {
    return SftpHandlePtr(waits_.run(
        [&] { return libssh2_sftp_open_ex(sftp(), path.data(), length_of(path), flags, mode, type); }));
}

int SftpRemote::close_handle(SftpHandlePtr handle) {
    LIBSSH2_SFTP_HANDLE* raw = handle.release();
    return waits_.run([&] { return libssh2_sftp_close_handle(raw); });
}

int SftpRemote::stat(const std::string& path, int kind, LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    return waits_.run([&] { return libssh2_sftp_stat_ex(sftp(), path.data(), length_of(path), kind, &attrs); });
}

Result<std::string> SftpRemote::real_path(const std::string& path) {
    if (has_nul(path)) return fail(nul_in_path_error());
    std::vector<char> target(4096);
    for (;;) {
        int rc = waits_.run([&] {
            return libssh2_sftp_symlink_ex(sftp(), path.data(), length_of(path), target.data(),
                                           static_cast<unsigned>(target.size()), LIBSSH2_SFTP_REALPATH);
        });
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && target.size() < (1u << 20)) {
            target.resize(target.size() * 8);
            continue;
        }
        if (rc < 0) return fail(error(rc));
        return std::string(target.data(), static_cast<std::size_t>(rc));
    }
}

Result<std::string> SftpRemote::pwd() { return repair_utf8(TRY(real_path("."))); }

Result<Listing> SftpRemote::list(const std::string& path) {
    auto resolved = real_path(path);
    if (!resolved) return fail(path + ": " + resolved.error());
    // The folder is opened, and its entries named, by the bytes the server gave; the
    // repaired text is for messages only.
    const std::string& bytes = *resolved;
    std::string folder = repair_utf8(bytes);
    if (has_nul(bytes)) return fail(folder + ": " + nul_in_path_error());

    SftpHandlePtr dir = open_handle(bytes, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENDIR);
    if (!dir) return fail(folder + ": " + last_error());

    Listing listing;
    listing.path = marked_path(bytes);
    if (auto parent = parent_dir(bytes)) listing.parent = marked_path(*parent);
    std::vector<char> name(64 * 1024);
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int n = waits_.run(
            [&] { return libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs); });
        if (n < 0) return fail(folder + ": " + error(n));
        if (n == 0) break;
        std::string_view raw(name.data(), static_cast<std::size_t>(n));
        if (auto entry = sftp_list_entry(bytes, raw, attrs)) listing.entries.push_back(std::move(*entry));
    }
    sort_entries(listing.entries);
    return listing;
}

Status SftpRemote::mkdir(const std::string& path) {
    if (has_nul(path)) return fail(nul_in_path_error());
    int rc = waits_.run([&] { return libssh2_sftp_mkdir_ex(sftp(), path.data(), length_of(path), 0755); });
    if (rc != 0) return fail(error(rc));
    return {};
}

Status SftpRemote::delete_file(const std::string& path) {
    if (has_nul(path)) return fail(nul_in_path_error());
    int rc = waits_.run([&] { return libssh2_sftp_unlink_ex(sftp(), path.data(), length_of(path)); });
    if (rc != 0) return fail(error(rc));
    return {};
}

Status SftpRemote::remove_dir(const std::string& path) {
    if (has_nul(path)) return fail(nul_in_path_error());
    int rc = waits_.run([&] { return libssh2_sftp_rmdir_ex(sftp(), path.data(), length_of(path)); });
    if (rc != 0) return fail(error(rc));
    return {};
}

Status SftpRemote::rename(const std::string& from, const std::string& to) {
    // The protocol's own rename, asked not to replace: a server that refuses it because
    // the name is taken answers only "failure", so the name is looked at then.
    Status refused = plain_rename(from, to);
    if (refused || has_nul(to)) return refused;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (stat(to, LIBSSH2_SFTP_LSTAT, attrs) == 0) return fail(to + " already exists");
    return refused;
}

Status SftpRemote::plain_rename(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return fail(nul_in_path_error());
    int rc = waits_.run([&] {
        return libssh2_sftp_rename_ex(sftp(), from.data(), length_of(from), to.data(), length_of(to),
                                      LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
    });
    if (rc != 0) return fail(error(rc));
    return {};
}

std::optional<std::uint64_t> SftpRemote::size(const std::string& path) {
    if (has_nul(path)) return std::nullopt;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int rc = stat(path, LIBSSH2_SFTP_STAT, attrs);
    if (rc != 0 || !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) return std::nullopt;
    return attrs.filesize;
}

Status SftpRemote::download(const std::string& remote_path, const Writer& writer,
                            const Progress& progress) {
    if (has_nul(remote_path)) return fail(remote_path + ": " + nul_in_path_error());
    SftpHandlePtr file =
        open_handle(remote_path, LIBSSH2_FXF_READ, 0644, LIBSSH2_SFTP_OPENFILE);
    if (!file) return fail(remote_path + ": " + last_error());
    // The size bounds the requests sent ahead; without it they still stop at
    // the end, a window later.
    std::optional<std::uint64_t> known_size;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (waits_.run([&] { return libssh2_sftp_fstat_ex(file.get(), &attrs, 0); }) == 0 &&
        (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
        known_size = attrs.filesize;
    Status done = download_handle(waits_, sftp(), file.get(), known_size, download_rate_, writer, progress);
    (void)close_handle(std::move(file));
    return done;
}

Status SftpRemote::upload(const Reader& reader, const std::string& remote_path, const Progress& progress,
                          const Rewind& rewind) {
    if (has_nul(remote_path)) return fail(remote_path + ": " + nul_in_path_error());
    ReadAhead ahead = TRY(ReadAhead::read(reader, kStraightToNameLimit));
    const std::string folder = split_path(remote_path).folder;
    learn_folder(folder);
    const FolderContents::Lookup found = contents_.find(remote_path);
    // A listed name is there: the create would be refused. Without a listing, where the
    // last file was already there (a folder sent again), the next one most likely is too.
    const bool maybe_free = found.listed ? !found.kind : folder != replacing_in_;
    if (ahead.whole() && maybe_free) {
        // A small file goes straight to its name when nothing is there: the exclusive
        // create proves it, whatever a listing said. Whatever was there (a file, a folder,
        // a link), or a folder that refuses the name, is left to the replacing upload.
        SftpHandlePtr file = open_handle(remote_path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL,
                                         0644, LIBSSH2_SFTP_OPENFILE);
        if (file) {
            Status done = finish_new(write_through(std::move(file), ahead.reader(), progress, std::nullopt), remote_path);
            if (done) contents_.added(remote_path, EntryKind::file);
            else contents_.forget(remote_path);
            return done;
        }
        if (!refused()) return fail(remote_path + ": " + last_error());
    }
    Status sent = uploads_.run(*this, ahead.reader(), remote_path, progress, ahead.rewind(rewind));
    const bool replaced = probed_file_ && probed_file_->path == remote_path;
    replacing_in_ = replaced ? std::optional<std::string>(folder) : std::nullopt;
    return sent;
}

void SftpRemote::forget_folder_contents() {
    contents_.forget_all();
    job_folders_.clear();
    in_job_ = true;
}

void SftpRemote::learn_folder(const std::string& folder) {
    if (!in_job_) return;
    // A single file costs one look at its name; a listing costs at least four round trips.
    auto [seen, first] = job_folders_.try_emplace(folder, false);
    if (first || seen->second) return;
    seen->second = true;
    // A folder that cannot be read leaves each name to be looked at on its own.
    // Only what a listing shows is taken from it, never that a name is absent, so a
    // listing cut short at the limit still answers for the names it holds.
    std::size_t read = 0;
    if (auto names = read_names(folder, read)) contents_.remember(folder, std::move(*names), read < kListedNamesLimit);
}

std::optional<std::map<std::string, ListedName>> SftpRemote::read_names(const std::string& folder,
                                                                        std::size_t& read) {
    const std::string path = folder.empty() ? std::string(".") : folder;
    if (has_nul(path)) return std::nullopt;
    SftpHandlePtr dir = open_handle(path, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENDIR);
    if (!dir) return std::nullopt;
    std::map<std::string, ListedName> names;
    std::vector<char> name(64 * 1024);
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int n = waits_.run(
            [&] { return libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs); });
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // A job that sends a few files into a huge folder would pay far more round trips
        // for its listing than the looks it saves.
        if (++read == kListedNamesLimit) break;
        // A name without its type is looked at when it is uploaded.
        if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) continue;
        ListedName listed;
        switch (attrs.permissions & LIBSSH2_SFTP_S_IFMT) {
            case LIBSSH2_SFTP_S_IFDIR:
                listed.kind = EntryKind::dir;
                break;
            case LIBSSH2_SFTP_S_IFLNK:
                listed.kind = EntryKind::link;
                break;
            case LIBSSH2_SFTP_S_IFREG:
                listed.permissions = static_cast<std::uint32_t>(attrs.permissions & 07777);
                break;
            default:  // a device, a pipe: a file without permissions is looked at anew
                break;
        }
        names.emplace(std::string(name.data(), static_cast<std::size_t>(n)), listed);
    }
    if (close_handle(std::move(dir)) != 0) return std::nullopt;
    return names;
}

Status SftpRemote::finish_new(SendOutcome sent, const std::string& path) {
    if (sent.end == SendEnd::done) return {};
    // The file is ours alone (the exclusive create made it): a cut one is not left to
    // look complete.
    (void)discard(path);
    return fail(std::move(sent.error));
}

bool SftpRemote::refused() const {
    // The server answered with a status; anything else is the connection's failure.
    return libssh2_session_last_errno(session()) == LIBSSH2_ERROR_SFTP_PROTOCOL;
}

TargetKind SftpRemote::probe(const std::string& path) {
    // The job's listing answers for a folder and for a file with its permissions. It
    // never tells absence (an exclusive create or a look now proves that), nor where a
    // link leads.
    const FolderContents::Lookup found = contents_.find(path);
    if (found.kind == EntryKind::dir) {
        probed_file_.reset();
        return TargetKind::folder;
    }
    if (found.kind == EntryKind::file && found.permissions) {
        probed_file_ = ProbedFile{path, *found.permissions};
        return TargetKind::file;
    }
    return look_at(path);
}

TargetKind SftpRemote::look_at(const std::string& path) {
    probed_file_.reset();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int rc = stat(path, LIBSSH2_SFTP_LSTAT, attrs);
    if (rc != 0) {
        const unsigned long status = rc == LIBSSH2_ERROR_SFTP_PROTOCOL ? libssh2_sftp_last_error(sftp()) : 0;
        if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH) return TargetKind::absent;
        return TargetKind::unknown;
    }
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) return TargetKind::file;
    auto type = attrs.permissions & LIBSSH2_SFTP_S_IFMT;
    if (type == LIBSSH2_SFTP_S_IFDIR) return TargetKind::folder;
    if (type == LIBSSH2_SFTP_S_IFREG) probed_file_ = ProbedFile{path, attrs.permissions & 07777};
    if (type == LIBSSH2_SFTP_S_IFLNK) {
        // A user who names a link to a folder means the folder.
        LIBSSH2_SFTP_ATTRIBUTES target{};
        if (stat(path, LIBSSH2_SFTP_STAT, target) == 0 &&
            (target.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
            (target.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFDIR)
            return TargetKind::folder;
        return TargetKind::link;
    }
    return TargetKind::file;
}

std::string SftpRemote::destination(const std::string& path) {
    // The server resolves every link on the way. A link that leads nowhere is the
    // target itself, replaced by the new file.
    auto resolved = real_path(path);
    if (!resolved || has_nul(*resolved)) return path;
    return *resolved;
}

SendOutcome SftpRemote::send(const Reader& reader, const std::string& path, const Progress& progress,
                             const std::string* replaces, bool fresh) {
    // Refused here, not by the server: no other name would fare better.
    if (has_nul(path)) return {SendEnd::failed, path + ": " + nul_in_path_error()};
    // The new file keeps the permissions of the one it replaces, as writing into it would.
    std::optional<unsigned long> permissions;
    if (replaces && probed_file_ && probed_file_->path == *replaces) {
        // The probe saw the file itself, not a link: no second look.
        permissions = probed_file_->permissions;
    } else if (replaces) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        if (stat(*replaces, LIBSSH2_SFTP_STAT, attrs) == 0 &&
            (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
            permissions = attrs.permissions & 07777;
    }
    const unsigned long flags =
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (fresh ? LIBSSH2_FXF_EXCL : LIBSSH2_FXF_TRUNC);
    // Asked for with the create, the permissions often come out whole, and then need no
    // request of their own.
    const long mode = permissions ? static_cast<long>(*permissions & 0777) : 0644;
    SftpHandlePtr file = open_handle(path, flags, mode, LIBSSH2_SFTP_OPENFILE);
    if (!file) {
        // A refusal of the name, unless the connection itself is gone.
        return {refused() ? SendEnd::refused : SendEnd::failed, path + ": " + last_error()};
    }
    if (permissions && created_as_asked(file.get(), path, *permissions)) permissions.reset();
    SendOutcome sent = write_through(std::move(file), reader, progress, permissions);
    // A file cut short on the way may be there or not.
    if (sent.end == SendEnd::done) contents_.added(path, EntryKind::file);
    else contents_.forget(path);
    return sent;
}

bool SftpRemote::created_as_asked(LIBSSH2_SFTP_HANDLE* file, const std::string& path, unsigned long permissions) {
    if (permissions & ~0777ul) return false;
    // What the server makes of a mode (its umask, a folder's default ACL) stays the same
    // for the folder: once a new file showed what came of the mode asked, later ones
    // there are not looked at.
    const std::pair<std::string, unsigned long> key{path.substr(0, path.rfind('/') + 1), permissions};
    if (auto seen = created_modes_.find(key); seen != created_modes_.end()) return seen->second;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (waits_.run([&] { return libssh2_sftp_fstat_ex(file, &attrs, 0); }) != 0 ||
        !(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
        return false;
    const bool exact = (attrs.permissions & 07777) == permissions;
    created_modes_.emplace(key, exact);
    return exact;
}

SendOutcome SftpRemote::write_through(SftpHandlePtr file, const Reader& reader, const Progress& progress,
                                      std::optional<unsigned long> permissions) {
    UploadOutcome outcome = upload_handle(waits_, sftp(), file.get(), upload_rate_, reader, progress);
    if (outcome.end != UploadEnd::done) (void)close_handle(std::move(file));
    if (outcome.end == UploadEnd::cancelled) return {SendEnd::cancelled, kCancelled};
    if (outcome.end == UploadEnd::failed) return {SendEnd::failed, std::move(outcome.error)};
    if (permissions) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attrs.permissions = *permissions;
        (void)waits_.run([&] { return libssh2_sftp_fsetstat(file.get(), &attrs); });
    }
    // The close is where a server reports a write it could not complete; an
    // upload that ends in a failed close did not arrive whole.
    int rc = close_handle(std::move(file));
    if (rc != 0) return {SendEnd::failed, error(rc)};
    return {};
}

Status SftpRemote::move(const std::string& from, const std::string& to) {
    Status moved = replacing_rename(from, to);
    contents_.moved(from, to, moved.has_value());
    return moved;
}

Status SftpRemote::replacing_rename(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return fail(nul_in_path_error());
    if (posix_rename_unsupported_) return plain_rename(from, to);
    int rc = waits_.run(
        [&] { return libssh2_sftp_posix_rename_ex(sftp(), from.data(), length_of(from), to.data(), length_of(to)); });
    if (rc == 0) return {};
    // A server without the extension says so once (libssh2 returns that status itself
    // when the server did not offer it); later moves go straight to its own rename,
    // whose answer is then the one that counts.
    if (rc == LIBSSH2_FX_OP_UNSUPPORTED ||
        (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && libssh2_sftp_last_error(sftp()) == LIBSSH2_FX_OP_UNSUPPORTED)) {
        posix_rename_unsupported_ = true;
        return plain_rename(from, to);
    }
    Status replaced = fail(error(rc));
    // A server may offer the extension and still refuse it; its own rename is the
    // other way (which on OpenSSH never replaces a file: the caller then moves the
    // original aside first).
    if (plain_rename(from, to)) return {};
    return replaced;
}

Result<std::unique_ptr<Remote>> SftpRemote::reopen() {
    Interrupt cleanup = interrupt().afresh();
    auto fresh = TRY(reopen_(&cleanup));
    fresh->interrupt() = std::move(cleanup);
    return fresh;
}

Status SftpRemote::move_back(const std::string& from, const std::string& to) {
    Status moved = move(from, to);
    if (moved || alive() || !reopen_) return moved;
    // This connection broke on the way: the original goes back over a new one.
    auto fresh = reopen();
    if (!fresh) return moved;
    Status again = (*fresh)->rename(from, to);
    (*fresh)->close();
    return again;
}

Status SftpRemote::discard(const std::string& path) {
    Status removed = delete_file(path);
    if (removed) {
        contents_.removed(path);
        return removed;
    }
    contents_.forget(path);
    if (alive() || !reopen_) return removed;
    // This connection broke on the way: the file goes over a new one.
    auto fresh = reopen();
    if (!fresh) return removed;
    Status again = (*fresh)->delete_file(path);
    (*fresh)->close();
    return again;
}

bool SftpRemote::alive() { return real_path(".").has_value(); }

void SftpRemote::close() {
    libssh2_session_disconnect_ex(session(), SSH_DISCONNECT_BY_APPLICATION,
                                  "Tarrow FTP disconnecting", "");
}

std::optional<std::string> SftpRemote::welcome() {
    if (banner_ && !banner_->empty()) return banner_;
    return std::nullopt;
}

}  // namespace tarrow
