/*
 * Each function wraps one Remote call in a lambda for with_connection, which runs it before
 * returning, so capturing the arguments by reference is sound. The lambda may run a second time on
 * a new connection, so it must not move from or change what it captures.
 */
#include "lib/sessions/remote_steps.hpp"

namespace tarrow {

Result<Listing> remote_list_blocking(const std::shared_ptr<Session>& session, const std::string& path,
                                     const Opener& open, Interrupt::Flag given_up) {
    // Only listings pass a give-up flag; an empty one leaves the session's disconnect as the sole
    // thing that cuts the wait.
    return with_connection(*session, open, [&](Remote& remote) { return remote.list(path); }, std::move(given_up));
}

Status remote_mkdir_blocking(const std::shared_ptr<Session>& session, const std::string& path,
                             const Opener& open) {
    return with_connection(*session, open, [&](Remote& remote) { return remote.mkdir(path); });
}

Status remote_delete_blocking(const std::shared_ptr<Session>& session, const std::string& path,
                              bool is_dir, const Opener& open) {
    return with_connection(*session, open, [&](Remote& remote) {
        return is_dir ? remote.remove_tree(path) : remote.delete_file(path);
    });
}

Status remote_rename_blocking(const std::shared_ptr<Session>& session, const std::string& from,
                              const std::string& to, const Opener& open) {
    return with_connection(*session, open, [&](Remote& remote) { return remote.rename(from, to); });
}

}  // namespace tarrow
