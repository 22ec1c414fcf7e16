#include "temp_name.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace tarrow {

namespace {

// The dot, the dot before the random part and the twelve digits; the suffix comes on top.
constexpr std::size_t kOverhead = 1 + 1 + 12;
// The common limit of a name on POSIX file systems.
constexpr std::size_t kNameMax = 255;
// Names up to this long keep their whole stem.
constexpr std::size_t kShortName = 64;

// Where a cut at `at` bytes leaves whole characters: never inside a UTF-8 sequence.
std::size_t char_boundary(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// ".{stem}.{12 random hex digits}{suffix}", never longer than the budget of `name`.
std::string hidden_name_for(std::string_view name, std::string_view suffix) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::size_t budget = std::min(std::max(name.size(), kShortName), kNameMax);
    const std::size_t overhead = kOverhead + suffix.size();
    const std::size_t keep = budget > overhead ? budget - overhead : 0;
    std::string_view stem = name.substr(0, char_boundary(name, std::min(keep, name.size())));
    char random[13];
    std::snprintf(random, sizeof random, "%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    std::string out;
    out.reserve(stem.size() + overhead);
    out.append(".").append(stem).append(".").append(random).append(suffix);
    return out;
}

}  // namespace

std::string temp_name_for(std::string_view name) { return hidden_name_for(name, ".part"); }

std::string aside_name_for(std::string_view name) { return hidden_name_for(name, ".original"); }

}  // namespace tarrow
