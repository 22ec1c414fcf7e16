// Serving the embedded page: every file comes back as built, with its type and the
// policy; the script hash the policy names is the hash of the script served.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_context.hpp"
#include "shell/asset_response.hpp"
#include "whole_file.hpp"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

using test::whole_file;

// Builds the quoted hash source a Content-Security-Policy uses for a script. The 32-byte digest
// becomes 44 base64 characters, and EVP_EncodeBlock adds a NUL, so the 64-byte buffer has room and
// can be read as a C string.
std::string sha256_source(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Returns the first value whose name matches exactly, case included. A missing header gives an
// empty string, so a comparison with a non-empty value also proves the header is there.
std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

// googletest makes a new fixture object for each test, so each one builds its own context and
// shares no state with the others.
class AssetServing : public ::testing::Test {
protected:
    AppContext ctx = build_context_once();
};

TEST_F(AssetServing, EveryFileDecompressesToTheBuiltFile) {
    // With an empty table the loop below would pass without checking anything.
    ASSERT_FALSE(ctx.assets.files.empty());
    for (const auto& [key, asset] : ctx.assets.files) {
        AssetResponse r = serve_asset(ctx.assets, ctx.policy, key);
        EXPECT_EQ(r.status, 200) << key;
        EXPECT_EQ(r.mime, asset.mime) << key;
        // Keys start with a slash, and joining an absolute path would replace the page directory,
        // so "/index.html" is joined as "index.html".
        EXPECT_EQ(r.body, whole_file(fs::path(TARROW_PAGE_DIR) / std::string(key).substr(1))) << key;
        EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(AssetServing, HtmlCarriesThePolicyWithTheServedScriptsHash) {
    AssetResponse page = serve_asset(ctx.assets, ctx.policy, "/index.html");
    ASSERT_EQ(page.status, 200);
    // The comparison at the end is on the whole string, so the hashes must follow 'self' in the
    // order the file table is walked.
    std::string expected = ctx.policy.csp + "; script-src 'self'";
    for (const auto& [key, asset] : ctx.assets.files) {
        if (asset.mime != "text/javascript") continue;
        std::string source = sha256_source(serve_asset(ctx.assets, ctx.policy, key).body);
        EXPECT_NE(std::find(ctx.assets.script_hashes.begin(), ctx.assets.script_hashes.end(), source),
                  ctx.assets.script_hashes.end())
            << key;
        // 8 characters for the opening quote and "sha256-", 44 for the base64 digest and 1 for the
        // closing quote.
        EXPECT_EQ(source.size(), 8 + 44 + 1u);
        expected += " " + source;
    }
    EXPECT_EQ(header(page, "Content-Security-Policy"), expected);
    // Other files carry the plain policy: the hash source only matters to documents.
    for (const auto& [key, asset] : ctx.assets.files) {
        if (asset.mime != "text/html") {
            EXPECT_EQ(header(serve_asset(ctx.assets, ctx.policy, key), "Content-Security-Policy"), ctx.policy.csp);
        }
    }
}

// Lookup is by exact key: a missing leading slash, an added trailing one, other letter case or a
// parent step all give 404, with no headers at all.
TEST_F(AssetServing, UnknownPathsAreNotFound) {
    for (const char* path : {"", "/", "/index.htm", "index.html", "/assets/", "/../index.html", "/INDEX.HTML",
                             "/index.html/", "/favicon.ico"}) {
        AssetResponse r = serve_asset(ctx.assets, ctx.policy, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.headers.empty()) << path;
    }
}

TEST(AssetDecoding, DamagedStreamsAreRefusedNotServed) {
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    AssetTable table;
    table.files.emplace("/bad.js", EmbeddedAsset{"/bad.js", "text/javascript", garbage, sizeof garbage, 100});
    AssetResponse r = serve_asset(table, ContentPolicy{"default-src 'self'"}, "/bad.js");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "the embedded file /bad.js is damaged");

    // A stream that is longer than the table says is damaged too, not cut short.
    AppContext ctx = build_context_once();
    // This is a copy, so lowering its size by one leaves the table's own entry as it was.
    EmbeddedAsset page = *ctx.assets.find("/index.html");
    page.original_size -= 1;
    EXPECT_FALSE(decompress_asset(page).has_value());
}

}  // namespace
}  // namespace tarrow
