#pragma once
// What the page's origin answers for one path: the embedded file decompressed, its
// media type and the policy header, or 404. Nothing is read from disk.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell_context.hpp"
#include "remote/result.hpp"

namespace tarrow {

struct AssetResponse {
    int status = 200;
    std::string reason;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The Brotli stream of one asset, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The Content-Security-Policy sent with `key`: the context's policy, plus for an HTML
// page a script-src with 'self', the script hashes and the page's inline hashes.
std::string policy_for(const AssetTable& assets, const ContentPolicy& policy, std::string_view key, bool html);

AssetResponse serve_asset(const AssetTable& assets, const ContentPolicy& policy, std::string_view path);

}  // namespace tarrow
