#pragma once
// Opens a connection the way a user who trusts a new SSH server's key once would: the key
// goes into the known-hosts file of `paths`, so later connects (the transfer worker's)
// find it there.
#include <memory>

#include "open_remote/open_remote.hpp"

namespace tarrow::transfer_test {

inline Result<std::unique_ptr<Remote>> open_trusting(const ConnParams& params, const ConnectPaths& paths) {
    auto remote = open_remote(params, paths);
    if (remote || !remote.error().starts_with("HOSTKEY_UNKNOWN|")) return remote;
    ConnParams trusting = params;
    trusting.trust_host_key = remote.error().substr(remote.error().rfind('|') + 1);
    return open_remote(trusting, paths);
}

}  // namespace tarrow::transfer_test
