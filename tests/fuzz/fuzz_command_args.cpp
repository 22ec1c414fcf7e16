// Argument decoding: an arbitrary argument text for a command, read as each argument
// type the commands take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/commands/command_args.hpp"
#include "lib/sites/site_store.hpp"
#include "remote/utf8.hpp"

using namespace tarrow;

namespace {

// An error text never carries more than the capped quote of one value.
void check_error(const std::string& error) {
    if (error.empty() || error.size() > 16384) std::abort();
}

template <class T>
void check(const Result<T>& result) {
    if (!result) check_error(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto args = CommandArgs::parse("fuzz", text);
    if (!args) {
        check_error(args.error());
        return 0;
    }
    bool utf8 = is_valid_utf8(text);
    for (const char* key : {"path", "id", "isDir", "params", "direction", "sites"}) {
        check(args->text(key));
        check(args->u64(key));
        check(args->boolean(key));
        check(args->conn_params(key));
        check(args->direction(key));
        auto sites = args->get<std::vector<Site>>(key, decode_sites);
        check(sites);
        if (sites && utf8) {
            // What was accepted is written and read back as the same list (the page's
            // texts are UTF-8; the file writer replaces anything else).
            auto again = parse_sites_text(sites_file_text(*sites));
            if (!again || *again != *sites) std::abort();
        }
    }
    return 0;
}
