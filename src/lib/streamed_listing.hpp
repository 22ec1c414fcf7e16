#pragma once
// A listing reply too long to write before it is sent (a folder of 100,000 entries):
// its head and first entries are written when the reply is made, where waiting on the
// disk is allowed; the rest is written by whoever sends it on, piece by piece, so the
// page can take the first pieces while the rest is still being written.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// A listing whose text is shorter than this is written whole when its reply is made.
inline constexpr std::size_t kWholeReplyBytes = std::size_t(256) << 10;

// The entries still to be written, read by one thread at a time.
class ListingRest {
public:
    virtual ~ListingRest() = default;
    // Appends the next entries' texts, comma-separated, until about `bytes` were added;
    // false once the last entry is written.
    virtual bool next(std::string& out, std::size_t bytes) = 0;
    // About how much memory the entries still to be written hold.
    virtual std::size_t held_bytes() const = 0;
};

struct StreamedListing {
    std::string head;                   // the listing with its entries empty: `{...,"entries":[]}`
    std::vector<std::string> first;     // the first entries' texts, comma-separated within each
    std::unique_ptr<ListingRest> rest;  // the entries after those, or null when `first` holds them all

    std::size_t held_bytes() const;
};

// `head` with the entries of `pieces`, in order, in its closing array.
std::string listing_text(std::string_view head, const std::vector<std::string>& pieces);

// The listing's whole text; the rest is written here.
std::string whole_text(StreamedListing listing);

}  // namespace tarrow
