/*
 * Unpacks a call's arguments into the plain struct that the command's body takes. Each value is
 * read by its key through CommandArgs, and TRY returns at the first failure, so a body is never
 * handed a half-filled struct. The order of the reads therefore decides which refusal the page
 * gets when several keys are wrong.
 */
#include "lib/commands/commands.hpp"

namespace tarrow {

// Looks at nothing, so extra keys are accepted; only text that parse refuses fails such a call.
Result<NoArgs> decode_no_args(const CommandArgs&) { return NoArgs{}; }

Result<ConnectArgs> decode_connect(const CommandArgs& a) { return ConnectArgs{TRY(a.conn_params("params"))}; }

Result<SessionArgs> decode_session(const CommandArgs& a) { return SessionArgs{TRY(a.text("sessionId"))}; }

Result<SessionPathArgs> decode_session_path(const CommandArgs& a) {
    SessionPathArgs out;
    out.session_id = TRY(a.text("sessionId"));
    out.path = TRY(a.text("path"));
    return out;
}

Result<RemoteDeleteArgs> decode_remote_delete(const CommandArgs& a) {
    RemoteDeleteArgs out;
    out.session_id = TRY(a.text("sessionId"));
    out.path = TRY(a.text("path"));
    // Required like the others: without isDir the call is refused, and the struct's default of
    // false does not stand in.
    out.is_dir = TRY(a.boolean("isDir"));
    return out;
}

Result<RemoteRenameArgs> decode_remote_rename(const CommandArgs& a) {
    RemoteRenameArgs out;
    out.session_id = TRY(a.text("sessionId"));
    out.from = TRY(a.text("from"));
    out.to = TRY(a.text("to"));
    return out;
}

Result<PathArgs> decode_path(const CommandArgs& a) { return PathArgs{TRY(a.text("path"))}; }

Result<FromToArgs> decode_from_to(const CommandArgs& a) {
    FromToArgs out;
    out.from = TRY(a.text("from"));
    out.to = TRY(a.text("to"));
    return out;
}

Result<JoinArgs> decode_join(const CommandArgs& a) {
    JoinArgs out;
    out.dir = TRY(a.text("dir"));
    out.name = TRY(a.text("name"));
    return out;
}

Result<SitesArgs> decode_sites_arg(const CommandArgs& a) {
    // The list is decoded as one value, so a failure inside it is reported under the key sites.
    return SitesArgs{TRY(a.get<std::vector<Site>>("sites", decode_sites))};
}

Result<SetPasswordArgs> decode_set_password(const CommandArgs& a) {
    SetPasswordArgs out;
    out.id = TRY(a.text("id"));
    out.password = TRY(a.text("password"));
    return out;
}

Result<SiteIdArgs> decode_site_id(const CommandArgs& a) { return SiteIdArgs{TRY(a.text("id"))}; }

Result<EnqueueArgs> decode_enqueue(const CommandArgs& a) {
    EnqueueArgs out;
    out.session_id = TRY(a.text("sessionId"));
    // Read before the paths, so a wrong direction is the refusal given even when localPath is
    // missing too.
    out.direction = TRY(a.direction("direction"));
    out.local_path = TRY(a.text("localPath"));
    out.remote_path = TRY(a.text("remotePath"));
    out.is_dir = TRY(a.boolean("isDir"));
    return out;
}

Result<TransferIdArgs> decode_transfer_id(const CommandArgs& a) { return TransferIdArgs{TRY(a.u64("id"))}; }

}  // namespace tarrow
