#pragma once
// Building the application context: the constant record of shell/shell_context.hpp
// with this application's identity, window, policy, access list, icon and page.
#include <cstdint>
#include <span>

#include "shell/shell_context.hpp"

namespace tarrow {

// The mark as 32 x 32 RGBA pixels (generated at build time).
std::span<const std::uint8_t> window_icon_rgba();

AppContext build_context(AssetTable assets);
// What the context thread runs: the context over the embedded asset table.
AppContext build_context_once();

}  // namespace tarrow
