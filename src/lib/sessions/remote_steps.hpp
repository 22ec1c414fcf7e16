#pragma once
// The blocking steps of the four remote commands, each one operation through
// with_connection on the session's command connection.
#include <memory>
#include <string>

#include "lib/sessions/with_connection.hpp"

namespace tarrow {

// Paths go to the server as given. `given_up` (listing_flag) ends a listing the page no
// longer wants: it fails "Cancelled" and its connection is dropped.
Result<Listing> remote_list_blocking(const std::shared_ptr<Session>& session, const std::string& path,
                                     const Opener& open = open_remote, Interrupt::Flag given_up = {});
Status remote_mkdir_blocking(const std::shared_ptr<Session>& session, const std::string& path,
                             const Opener& open = open_remote);
// `is_dir` alone picks remove_tree or delete_file, on the retry too.
Status remote_delete_blocking(const std::shared_ptr<Session>& session, const std::string& path,
                              bool is_dir, const Opener& open = open_remote);
Status remote_rename_blocking(const std::shared_ptr<Session>& session, const std::string& from,
                              const std::string& to, const Opener& open = open_remote);

}  // namespace tarrow
