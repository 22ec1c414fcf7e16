/*
 * Turns a path into a complete response: the table lookup gives 404 when it finds nothing, a
 * stream that does not decompress gives 500, and otherwise the body goes out with its media type
 * and policy header.
 */
#include "asset_response.hpp"

#include <brotli/decode.h>

namespace tarrow {

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.original_size, '\0');
    // In: the room in `out`; out: the bytes written. A stream that ends early succeeds with a
    // smaller size, hence the second check below.
    size_t size = out.size();
    auto* dest = reinterpret_cast<uint8_t*>(out.data());
    uint8_t spare = 0;  // the decoder wants a buffer even for an empty file
    if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &size, out.empty() ? &spare : dest) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
        return fail("the embedded file " + std::string(asset.key) + " is damaged");
    return out;
}

std::string policy_for(const AssetTable& assets, const ContentPolicy& policy, std::string_view key, bool html) {
    std::string csp = policy.csp;
    // Other files get the base policy alone; the script sources are for HTML pages.
    if (!html) return csp;
    csp += "; script-src 'self'";
    for (const std::string& hash : assets.script_hashes) csp += " " + hash;
    // A page without inline scripts may have no entry here, and then gets only the shared hashes.
    if (auto it = assets.page_script_hashes.find(key); it != assets.page_script_hashes.end())
        for (const std::string& hash : it->second) csp += " " + hash;
    return csp;
}

AssetResponse serve_asset(const AssetTable& assets, const ContentPolicy& policy, std::string_view path) {
    const EmbeddedAsset* asset = assets.find(path);
    if (asset == nullptr) return AssetResponse{404, "Not Found", "text/plain", {}, "Not Found"};
    auto body = decompress_asset(*asset);
    if (!body) return AssetResponse{500, "Internal Server Error", "text/plain", {}, body.error()};
    // Compared whole, so a media type with a charset parameter would not count as HTML.
    bool html = asset->mime == "text/html";
    AssetResponse response{200, "OK", std::string(asset->mime), {}, std::move(*body)};
    response.headers.emplace_back("Content-Security-Policy", policy_for(assets, policy, path, html));
    // Makes the browser keep to the declared media type instead of guessing one from the content.
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

}  // namespace tarrow
