#pragma once
// The page benchmarks' figures: times in milliseconds read off a script's JSON answer,
// sorted, and their percentiles.
#include <algorithm>
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarrow::bench {

inline std::vector<double> sorted_numbers(const nlohmann::json& a) {
    std::vector<double> out;
    for (const auto& x : a) out.push_back(x.get<double>());
    std::sort(out.begin(), out.end());
    return out;
}

// The nearest-rank percentile of sorted times; 0 when there are none.
inline double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace tarrow::bench
