// What a server offers, read from its first bytes: arbitrary bytes in, never a crash,
// and the unmatched kinds named only from what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sftp/kex_offer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto offer = tarrow::parse_kex_offer(bytes);
    if (!offer) return 0;
    for (const auto* list : {&offer->kex, &offer->host_keys, &offer->ciphers_to_server,
                             &offer->ciphers_to_client, &offer->macs_to_server, &offer->macs_to_client})
        for (const auto& name : *list)
            if (name.empty() || name.size() > size || name.find(',') != std::string_view::npos) std::abort();
    std::string text = tarrow::unmatched_offer(*offer, tarrow::enabled_methods());
    if (text.size() > 2 * size + 200) std::abort();
    return 0;
}
