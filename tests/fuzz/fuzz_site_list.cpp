// The site-list file: arbitrary bytes as sites.json. What reads is written and read
// back as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/sites/site_store.hpp"

using namespace tarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto sites = parse_sites_text(text);
    if (!sites) {
        if (sites.error().empty()) std::abort();
        return 0;
    }
    auto again = parse_sites_text(sites_file_text(*sites));
    if (!again || *again != *sites) std::abort();
    return 0;
}
