#include "ftp_remote.hpp"

#include <re2/re2.h>

#include <charconv>
#include <vector>

#include "ftp_error.hpp"
#include "list_stream.hpp"
#include "remote/capped_text.hpp"
#include "remote/listing_order.hpp"
#include "remote/name_bytes.hpp"
#include "remote/parent_dir.hpp"
#include "remote/safe_name.hpp"
#include "remote/utf8.hpp"
#include "white_space_pattern.hpp"
#include "remote/text_trim.hpp"

namespace tarrow::ftp {

FtpRemote::FtpRemote(ConnParams params, FtpTimeouts timeouts, ControlConnection control, std::string welcome)
    : params_(std::move(params)),
      timeouts_(timeouts),
      control_(std::move(control)),
      welcome_(std::move(welcome)) {
    control_.watch(&interrupt(), timeouts_.idle);
}

Result<NetStream> FtpRemote::open_data(std::string_view command) {
    if (data_open_) return fail(std::string(kDataAlreadyOpen));
    DataMode mode{params_.passive, timeouts_.accept, timeouts_.connect, timeouts_.idle, &interrupt()};
    auto stream = TRY(open_data_channel(control_, mode, command));
    data_open_ = true;
    return stream;
}

Status FtpRemote::finish_data(NetStream& data) {
    data_open_ = false;
    // A failed TLS goodbye is not the transfer's verdict; the final reply is.
    (void)data.finish();
    TRY(control_.expect({226, 250}));
    return {};
}

void FtpRemote::drop_data(NetStream& data) {
    data_open_ = false;
    data.drop();
    // No ABOR: the server notices the closed connection and ends the transfer itself,
    // with a final reply that the next command reads first.
    control_.owe_final_reply();
}

void FtpRemote::abort_data(NetStream& data) {
    data_open_ = false;
    data.drop();
    auto send = control_.send("ABOR");
    if (!send) return;
    auto reply = control_.expect({226, 426});
    if (reply && reply->code == 426) (void)control_.expect({226});
}

void FtpRemote::abandon_listing(NetStream& data) {
    data_open_ = false;
    data.drop();
    if (interrupt().raised()) {
        control_.hang_up();
        return;
    }
    // The server answers ABOR with 426 and 226, or 226 alone, and the transfer's own
    // final reply may come first: how many replies are owed is not known. So after the
    // first answer a PWD follows, and every reply up to its 257 (a code nothing else here
    // uses) is the transfer's or the abort's. A few replies at most; each wait bounded.
    constexpr int kMostOwedReplies = 4;
    bool in_step = control_.send("ABOR") && control_.read_reply() && control_.send("PWD") && [&] {
                       for (int i = 0; i <= kMostOwedReplies; ++i) {
                           auto reply = control_.read_reply();
                           if (!reply) return false;
                           if (reply->code == 257) return true;
                       }
                       return false;
                   }();
    if (in_step) return;
    // Out of step: a fresh login keeps the next command working. When the server lets
    // nobody in, the old connection is hung up on, so no stale reply can answer a later
    // command and the owner sees it is dead.
    if (!reconnect()) control_.hang_up();
}

bool FtpRemote::reconnect() {
    // Cut short: no more waiting on this server, and no new connection to wait on either.
    if (interrupt().raised()) {
        control_.hang_up();
        return false;
    }
    (void)control_.command("QUIT", {221});
    auto fresh = connect_ftp_with(params_, timeouts_, &interrupt());
    // When logging in again fails, the old connection (after its QUIT) stays, so the
    // next operation fails and alive() tells the owner to replace us.
    if (!fresh) return false;
    control_ = std::move((*fresh)->control_);
    control_.watch(&interrupt(), timeouts_.idle);
    welcome_ = std::move((*fresh)->welcome_);
    return true;
}

Result<std::string> FtpRemote::pwd_bytes() {
    Reply reply = TRY(control_.command("PWD", {257}));
    std::string text = halve_iac(reply.text);
    std::size_t first = text.find('"');
    std::size_t last = text.rfind('"');
    if (first == std::string::npos || last == first) return fail(unexpected_reply(reply));
    return text.substr(first + 1, last - first - 1);
}

Result<std::string> FtpRemote::pwd() { return repair_utf8(TRY(pwd_bytes())); }

bool FtpRemote::offers_mlst() {
    if (!mlst_) {
        // A server without FEAT answers 500 once; it lists with LIST then.
        auto reply = control_.command("FEAT", {211});
        mlst_ = reply && feature_listed(reply->text, "MLST");
    }
    return *mlst_;
}

Result<FtpRemote::FolderRead> FtpRemote::read_listing(const std::string& command, const std::string& folder,
                                                      ListFormat format, bool& refused) {
    refused = false;
    auto opened = open_data(command);
    if (!opened) {
        // The server's no, unlike a broken connection, leaves room for another command.
        refused = !opened.error().starts_with(connection_error("")) && alive();
        return fail(std::move(opened).error());
    }
    NetStream data = std::move(*opened);

    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    ListStream stream(folder, now, kReadLimit, format);
    // A server that sends without end, or stops sending without closing, must not hold
    // the listing (and the session's connection) for ever: the stream's reads end after
    // the idle limit, and at once when the listing is cut short from outside.
    bool read_failed = false;
    std::optional<std::string> cut_short;
    std::vector<char> buf(8192);
    for (;;) {
        // Looked at before every read too, so that a listing that never pauses stops.
        if (interrupt().raised()) {
            cut_short = std::string(kCancelled);
            break;
        }
        auto got = data.read(buf);
        if (!got) {
            if (got.error() == kTimedOut) cut_short = listing_stalled(timeouts_.idle);
            if (got.error() == kCancelled) cut_short = std::string(kCancelled);
            read_failed = true;
            break;
        }
        if (*got == 0) break;
        if (!stream.feed(std::string_view(buf.data(), *got))) {
            cut_short = listing_too_large();
            break;
        }
    }
    if (cut_short) {
        abandon_listing(data);
        return fail(std::move(*cut_short));
    }
    if (!read_failed && !stream.end()) {
        // The last line without its line end was the one too many; the stream itself is
        // over, so the final reply is read as usual.
        cut_short = listing_too_large();
    }
    TRY_VOID(finish_data(data));
    if (cut_short) return fail(std::move(*cut_short));
    if (read_failed) return fail(std::string(kInvalidSyntax));
    return FolderRead{stream.take_entries(), stream.left_out(), format};
}

Result<FtpRemote::FolderRead> FtpRemote::read_folder(const std::string& folder, bool lines) {
    bool refused = false;
    bool mlsd_refused = false;
    if (!lines && offers_mlst()) {
        auto facts = read_listing("MLSD", folder, ListFormat::mlsd, refused);
        if (facts || !refused) return facts;
        mlsd_refused = true;
    }
    bool option_refused = false;
    if (!plain_list_) {
        auto all = read_listing("LIST -a", folder, ListFormat::list, refused);
        // A server that takes options for names lists a file "-a", or none.
        auto names_option = [](const FolderRead& read) {
            for (const ListEntry& entry : read.entries)
                if (entry_system_name(entry) == "-a") return true;
            return false;
        };
        if (all ? !names_option(*all) : !refused) return all;
        option_refused = true;
    }
    auto plain = read_listing("LIST", folder, ListFormat::list, refused);
    // Only a plain LIST that works shows that the refusals were the commands', not the
    // folder's.
    if (plain) {
        if (mlsd_refused) mlst_ = false;
        if (option_refused) plain_list_ = true;
    }
    return plain;
}

Result<Listing> FtpRemote::list(const std::string& path) {
    TRY(control_.command("CWD " + path, {200, 250}));
    // Entries are named by the folder's and the lines' own bytes (ftp_list_entries).
    std::string folder = TRY(pwd_bytes());
    FolderRead read = TRY(read_folder(folder));

    Listing listing;
    listing.entries = std::move(read.entries);
    listing.left_out = read.left_out;
    if (listing.entries.size() >= 2) sort_entries(listing.entries);
    if (auto parent = parent_dir(folder)) listing.parent = marked_path(*parent);
    listing.path = marked_path(folder);
    return listing;
}

Status FtpRemote::mkdir(const std::string& path) {
    if (!in_job_) {
        contents_.forget(path);
        TRY(control_.command("MKD " + path, {257, 200}));
        return {};
    }
    // A job's folder that is there already is no obstacle, and a failing MKD for each is
    // what some servers punish: the parent's listing, which the job's uploads reuse, is
    // asked first. A file of that name, or a listing that could not tell, leaves the
    // answer to MKD.
    learn_folder_of(path);
    if (contents_.find(path).kind == EntryKind::dir) return {};
    TRY(control_.command("MKD " + path, {257, 200}));
    // So the files uploaded into it need no listing of it.
    contents_.made_folder(path);
    return {};
}

Status FtpRemote::delete_file(const std::string& path) {
    TRY(control_.command("DELE " + path, {250, 200}));
    return {};
}

Status FtpRemote::remove_dir(const std::string& path) {
    // Many servers refuse to remove the folder they stand in.
    if (auto parent = parent_dir(path)) (void)control_.command("CWD " + *parent, {200, 250});
    TRY(control_.command("RMD " + path, {250, 200}));
    return {};
}

Status FtpRemote::rename(const std::string& from, const std::string& to) {
    // Many servers let RNTO replace what has the name; the user's rename never does, so
    // the name is looked up in its folder's listing first. When that cannot be read,
    // the rename is not made.
    const std::string name(last_component(to));
    std::optional<std::string> parent = parent_dir(to);
    if (parent) TRY(control_.command("CWD " + *parent, {200, 250}));
    FolderRead read = TRY(read_folder(TRY(pwd_bytes())));
    for (const ListEntry& entry : read.entries)
        if (entry_system_name(entry) == name) return fail(to + " already exists");
    // A line the listing left out may have been that name.
    if (read.left_out > 0)
        return fail(to + ": its folder's listing could not be read whole, so the name cannot be known to be free; "
                         "nothing was renamed");
    return rename_over(from, to);
}

Status FtpRemote::rename_over(const std::string& from, const std::string& to) {
    TRY(control_.command("RNFR " + from, {350}));
    TRY(control_.command("RNTO " + to, {250, 200}));
    return {};
}

std::optional<std::uint64_t> FtpRemote::size(const std::string& path) {
    std::optional<std::uint64_t> told = size_reply(path);
    last_size_.emplace(path, told);
    return told;
}

std::optional<std::uint64_t> FtpRemote::size_reply(const std::string& path) {
    // A server that does not know the command is not asked again on this connection:
    // some servers slow down every failed command.
    if (size_unknown_) return std::nullopt;
    if (!control_.send("SIZE " + path)) return std::nullopt;
    auto reply = control_.read_reply();
    if (!reply) return std::nullopt;
    if (reply->code == 500 || reply->code == 502) size_unknown_ = true;
    if (reply->code != 213 || !is_valid_utf8(reply->text)) return std::nullopt;
    static const RE2 pattern(with_white_space(R"(\s+(\d+)\s*$)"));
    re2::StringPiece match;
    if (!RE2::PartialMatch(reply->text, pattern, &match)) return std::nullopt;
    std::string_view digits(match.data(), match.size());
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Status FtpRemote::download(const std::string& remote_path, const Writer& writer, const Progress& progress) {
    // A data connection that ends early looks like the end of the file, and many servers
    // still answer 226: the size the server gave is what tells a cut file.
    std::optional<std::uint64_t> expected;
    if (auto told = std::exchange(last_size_, std::nullopt); told && told->first == remote_path)
        expected = told->second;
    else
        expected = size(remote_path);
    NetStream data = TRY(open_data("RETR " + remote_path));
    std::vector<char> buf(kChunkSize);
    std::uint64_t received = 0;
    for (;;) {
        auto got = interrupt().raised() ? Result<std::size_t>(fail(kCancelled)) : data.read(buf);
        if (!got) {
            drop_data(data);
            if (got.error() == kTimedOut) return fail(transfer_stalled(timeouts_.idle, false));
            return fail(got.error());
        }
        if (*got == 0) {
            Status finished = finish_data(data);
            // A file that grew while it was read is whole; one that came short is not,
            // whatever the final reply says.
            if (expected && received < *expected)
                return fail(capped(remote_path) + ": the server sent " + std::to_string(received) + " of " +
                            std::to_string(*expected) + " bytes");
            return finished;
        }
        received += *got;
        if (auto wrote = writer(std::span<const char>(buf.data(), *got)); !wrote) {
            drop_data(data);
            return fail(wrote.error());
        }
        if (!progress(*got)) {
            abort_data(data);
            reconnect();
            return fail(kCancelled);
        }
    }
}

Status FtpRemote::upload(const Reader& reader, const std::string& remote_path, const Progress& progress,
                         const Rewind& rewind) {
    // A marked name addresses no file; this client, not the server, refuses it.
    if (remote_path.find('\0') != std::string::npos)
        return fail(capped(remote_path) + ": " + std::string(kNulInCommand) + "; nothing was uploaded");
    return uploads_.run(*this, reader, remote_path, progress, rewind);
}

void FtpRemote::learn_folder_of(const std::string& path) {
    if (contents_.find(path).listed) return;
    const std::string folder = split_path(path).folder;
    // A bare name is in the current folder.
    if (!folder.empty() && !control_.command("CWD " + folder, {200, 250})) return;
    auto read = read_folder(folder);
    if (!read) return;
    contents_.remember(folder, read->entries, read->left_out == 0, read->format == ListFormat::list);
}

std::optional<std::string> FtpRemote::link_target_of(const std::string& path) {
    learn_folder_of(path);
    FolderContents::Lookup found = contents_.find(path);
    if (found.kind != EntryKind::link || found.link_target || found.targets_asked) return found.link_target;
    // ProFTPD's and pure-ftpd's MLSD name links without their targets; their LIST
    // tells them. Asked once: a LIST that fails is not sent again in this job.
    const std::string folder = split_path(path).folder;
    std::optional<FolderRead> read;
    if (folder.empty() || control_.command("CWD " + folder, {200, 250})) {
        if (auto lines = read_folder(folder, true)) read = std::move(*lines);
    }
    contents_.remember_targets(folder, read ? read->entries : std::vector<ListEntry>{});
    return contents_.find(path).link_target;
}

TargetKind FtpRemote::probe(const std::string& path) {
    // One listing of the folder answers for all its files in this job: a command per
    // file that fails for every new name is what some servers punish, up to hanging up.
    learn_folder_of(path);
    FolderContents::Lookup found = contents_.find(path);
    if (!found.listed) return TargetKind::unknown;
    // A line left out may have been this name.
    if (!found.kind) return found.whole ? TargetKind::absent : TargetKind::unknown;
    switch (*found.kind) {
        case EntryKind::dir:
            return TargetKind::folder;
        case EntryKind::link:
            // Whether a link leads to a folder only entering it tells; the current
            // folder it leaves behind matters to nothing, since every path is sent whole.
            return control_.command("CWD " + path, {200, 250}) ? TargetKind::folder : TargetKind::link;
        case EntryKind::file:
            break;
    }
    return TargetKind::file;
}

std::string FtpRemote::destination(const std::string& path) {
    // A link to a link is followed through the listings of the folders on the way, as
    // far as a few hops (a loop ends there). The file at the end gets the new bytes; a
    // link that leads nowhere gets the file it names made. Where the listing does not
    // tell a target, or the hops run out, the link itself is the target: the new file
    // takes its place, and the file it led to keeps its bytes. Nothing is ever stored
    // through the link's own name, where a cut upload would cut the file behind it.
    constexpr int kMostHops = 8;
    std::string at = path;
    for (int hop = 0; hop < kMostHops; ++hop) {
        std::optional<std::string> target = link_target_of(at);
        if (!target) return path;
        at = link_destination(at, *target);
        learn_folder_of(at);
        if (contents_.find(at).kind != EntryKind::link) return at;
    }
    return path;
}

TargetKind FtpRemote::probe_afresh(const std::string& path) {
    contents_.forget(path);
    return probe(path);
}

// FTP has neither an exclusive create nor a portable way to set permissions, so
// `replaces` and `fresh` ask for nothing here.
SendOutcome FtpRemote::send(const Reader& reader, const std::string& path, const Progress& progress,
                            const std::string*, bool) {
    auto opened = open_data("STOR " + path);
    if (!opened) {
        // A refusal of the name, unless the connection itself is gone.
        return {alive() ? SendEnd::refused : SendEnd::failed, std::move(opened).error()};
    }
    NetStream data = std::move(*opened);
    // A file cut short on the way may be there or not: the folder is listed again.
    auto ended = [&](SendOutcome outcome) {
        contents_.forget(path);
        return outcome;
    };
    std::vector<char> buf(kChunkSize);
    std::uint64_t sent_bytes = 0;
    for (;;) {
        auto got = reader(buf);
        if (!got) {
            drop_data(data);
            return ended({SendEnd::failed, std::move(got).error()});
        }
        std::size_t n = std::min(*got, buf.size());
        if (n == 0) {
            if (auto done = finish_data(data); !done) return ended({SendEnd::failed, std::move(done).error()});
            // A server may keep less than it was sent (a full disk, a quota) and still
            // answer 226: what it holds is asked before the file is called done.
            if (auto kept = size(path); kept && *kept != sent_bytes)
                return ended({SendEnd::failed, "the server kept " + std::to_string(*kept) + " of the " +
                                                   std::to_string(sent_bytes) + " bytes sent"});
            contents_.added(path, EntryKind::file);
            return {};
        }
        sent_bytes += n;
        auto sent = interrupt().raised() ? Status(fail(kCancelled)) : data.write_all(std::span<const char>(buf.data(), n));
        if (!sent) {
            drop_data(data);
            if (sent.error() == kCancelled) return ended({SendEnd::cancelled, kCancelled});
            if (sent.error() == kTimedOut) return ended({SendEnd::failed, transfer_stalled(timeouts_.idle, true)});
            return ended({SendEnd::failed, std::move(sent).error()});
        }
        if (!progress(n)) {
            abort_data(data);
            reconnect();
            return ended({SendEnd::cancelled, kCancelled});
        }
    }
}

Status FtpRemote::move(const std::string& from, const std::string& to) {
    Status moved = rename_over(from, to);
    contents_.moved(from, to, moved.has_value());
    return moved;
}

Status FtpRemote::move_back(const std::string& from, const std::string& to) {
    Status moved = move(from, to);
    if (moved || alive()) return moved;
    // This connection broke on the way: the original goes back over a new one, which stays.
    if (!reconnect()) return moved;
    return move(from, to);
}

Status FtpRemote::discard(const std::string& path) {
    Status removed = delete_file(path);
    if (removed) {
        contents_.removed(path);
        return removed;
    }
    contents_.forget(path);
    if (alive()) return removed;
    // This connection broke on the way: the file goes over a new one, which stays.
    if (!reconnect()) return removed;
    return delete_file(path);
}

bool FtpRemote::alive() { return control_.command("NOOP", {200}).has_value(); }

void FtpRemote::close() { (void)control_.command("QUIT", {221}); }

std::optional<std::string> FtpRemote::welcome() { return trim_white_space(welcome_); }

Status FtpRemote::remove_tree(const std::string& path) {
    Listing listing = TRY(list(path));
    for (const ListEntry& entry : listing.entries) {
        // Names from the server are data: one that is not a plain name is refused
        // before it becomes a path we delete.
        const std::string name = entry_system_name(entry);
        TRY_VOID(check_entry_name(name));
        // Children are named under the folder we were asked to remove, not under
        // whatever folder the server claims to have listed, and by their own bytes: a
        // repaired name could be another entry's.
        std::string child = path.starts_with('/') ? entry_path(path, name) : entry_system_path(entry);
        if (entry.kind == EntryKind::dir)
            TRY_VOID(remove_tree(child));
        else
            TRY_VOID(delete_file(child));
    }
    return remove_dir(path);
}

}  // namespace tarrow::ftp
