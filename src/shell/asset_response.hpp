#pragma once
// What the page's origin answers for one path: the embedded file decompressed, its
// media type and the policy header, or 404. Nothing is read from disk.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/result.hpp"
#include "scheme_response.hpp"
#include "shell_context.hpp"

namespace tarrow {

struct AssetResponse : ResponseHead {
    std::string body;
};

// The Brotli stream of one asset, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The Content-Security-Policy sent with `key`: the context's policy, plus for an HTML
// page a script-src with 'self', the script hashes and the page's inline hashes.
std::string policy_for(const AssetTable& assets, const ContentPolicy& policy, std::string_view key, bool html);

AssetResponse serve_asset(const AssetTable& assets, const ContentPolicy& policy, std::string_view path);

}  // namespace tarrow
