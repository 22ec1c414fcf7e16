#pragma once
// Where a checked bridge request goes: the shell's own operations (names with an
// area, "window:set_theme") are checked against the access list and answered by the
// shell; everything else goes to the one command handler.
#include <functional>
#include <string>

#include "access_list.hpp"
#include "bridge_message.hpp"
#include "lib/shell_port.hpp"

namespace tarrow {

struct BridgeRoute {
    const AccessList* access = nullptr;
    std::string window_label;
    bool local_content = false;  // the page is the one served from the asset table
    // Runs a shell operation that the access list allows; false when this shell does
    // not have that operation (the request is then untouched).
    std::function<bool(const std::string& operation, const Json& args, const ReplyFn& reply)> shell_operation;
    std::function<bool(InvokeRequest)> command_handler;
};

bool is_shell_operation(const std::string& name);

// Answers `reply` exactly once, here or later through the operation or command.
void route_bridge_message(BridgeMessage message, const ReplyFn& reply, const BridgeRoute& route);

}  // namespace tarrow
