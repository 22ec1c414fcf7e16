// Build step: turns the page's build output into the asset table compiled into the
// executable. Every file becomes a Brotli stream keyed by its absolute path; the
// script's SHA-256 becomes the 'sha256-…' source the policy adds for HTML pages.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string mime_for(const fs::path& path) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"},     {".svg", "image/svg+xml"},
        {".png", "image/png"},   {".ico", "image/x-icon"},   {".json", "application/json"},
        {".txt", "text/plain"}};
    auto it = kTypes.find(path.extension().string());
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string sha256_source(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

// Inline <script> bodies of an HTML page (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> found;
    size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string::npos) {
        size_t tag_end = html.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = html.substr(pos, tag_end - pos);
        size_t close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos) found.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return found;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PAGE_DIR OUTPUT.cpp BRIDGE_SCRIPT.js\n", argv[0]);
        return 2;
    }
    fs::path root = argv[1];
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "embed_assets: no files in %s\n", argv[1]);
        return 1;
    }

    std::ostringstream data, table;
    // One asset: its Brotli stream as kAsset<n>, and the EmbeddedAsset that names it.
    int n = 0;
    auto embed = [&](const std::string& content, const std::string& key, const std::string& mime) -> std::string {
        std::string packed = brotli(content);
        if (packed.empty() && !content.empty()) return {};
        data << "alignas(16) constexpr unsigned char kAsset" << n << "[] = {";
        for (size_t i = 0; i < packed.size(); ++i) {
            if (i % 24 == 0) data << "\n   ";
            data << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
        }
        if (packed.empty()) data << "0";
        data << "\n};\n";
        std::ostringstream asset;
        asset << "EmbeddedAsset{" << c_string(key) << ", " << c_string(mime) << ", kAsset" << n << ", " << packed.size()
              << ", " << content.size() << "}";
        ++n;
        return asset.str();
    };
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const fs::path& path : files) {
        std::string content = read_file(path);
        std::string key = "/" + fs::relative(path, root).generic_string();
        std::string mime = mime_for(path);
        std::string asset = embed(content, key, mime);
        if (asset.empty()) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", path.c_str());
            return 1;
        }
        if (mime == "text/javascript") script_hashes.push_back(sha256_source(content));
        if (mime == "text/html") {
            auto& hashes = page_hashes[key];
            for (const std::string& body : inline_scripts(content)) hashes.push_back(sha256_source(body));
        }
        table << "    t.files.emplace(" << c_string(key) << ", " << asset << ");\n";
    }
    // The bridge's script is injected by the shell, never served: it is kept apart from the files.
    const fs::path bridge = argv[3];
    std::string bridge_asset = embed(read_file(bridge), bridge.filename().string(), "text/javascript");
    if (bridge_asset.empty()) {
        std::fprintf(stderr, "embed_assets: cannot compress %s\n", bridge.c_str());
        return 1;
    }
    table << "    t.bridge_script = " << bridge_asset << ";\n";
    for (const std::string& h : script_hashes) table << "    t.script_hashes.push_back(" << c_string(h) << ");\n";
    for (const auto& [page, hashes] : page_hashes) {
        table << "    t.page_script_hashes[" << c_string(page) << "] = {";
        for (const std::string& h : hashes) table << c_string(h) << ", ";
        table << "};\n";
    }

    std::ofstream out(argv[2], std::ios::binary);
    out << "// Generated at build time from the page's build output; do not edit.\n"
           "#include \"shell/asset_table.hpp\"\n\nnamespace tarrow {\n\nnamespace {\n"
        << data.str() << "}  // namespace\n\nAssetTable embedded_asset_table() {\n    AssetTable t;\n"
        << table.str() << "    return t;\n}\n\n}  // namespace tarrow\n";
    return out ? 0 : 1;
}
