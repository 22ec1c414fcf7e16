#pragma once
// The script injected into our page before any of its own (ui/bridge/pageBridge.js,
// embedded with the page): it holds the launch key out of the page's reach and offers
// invoke/callbacks on `window.__TARROW_SHELL__`.
#include <string>
#include <string_view>

#include "remote/result.hpp"

namespace tarrow {

inline constexpr std::string_view kBridgeHandlerName = "tarrow";

// The embedded script with this launch's key and the reply base filled in.
Result<std::string> page_bridge_script(std::string_view script, std::string_view launch_key);

// JavaScript that hands `event_json` ({event, id, payload}) to the page callbacks `ids_json`.
std::string event_delivery_script(std::string_view ids_json, std::string_view event_json);

}  // namespace tarrow
