#pragma once
// The page's files as Brotli streams compiled into the executable, with the script
// hashes the policy needs. Built by the asset generator at build time.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {

struct EmbeddedAsset {
    std::string_view key;   // absolute path in the page's origin, e.g. "/index.html"
    std::string_view mime;  // media type sent with the file
    const unsigned char* brotli = nullptr;
    std::size_t brotli_size = 0;
    std::size_t original_size = 0;
};

struct AssetTable {
    std::unordered_map<std::string_view, EmbeddedAsset> files;
    // 'sha256-…' sources of the script assets, added to script-src of every HTML page.
    std::vector<std::string> script_hashes;
    // Per HTML page: 'sha256-…' sources of its inline scripts (none for our page).
    std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
    // The bridge's script, injected into the page by the shell; never served.
    EmbeddedAsset bridge_script;

    const EmbeddedAsset* find(std::string_view key) const {
        auto it = files.find(key);
        return it == files.end() ? nullptr : &it->second;
    }
};

// The generated table (asset_table_data.cpp in the build tree).
AssetTable embedded_asset_table();

}  // namespace tarrow
