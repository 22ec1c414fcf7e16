#include "bridge_router.hpp"

namespace tarrow {

bool is_shell_operation(const std::string& name) { return name.find(':') != std::string::npos; }

void route_bridge_message(BridgeMessage message, const ReplyFn& reply, const BridgeRoute& route) {
    // Nothing but our own page may use the bridge: a foreign page could otherwise
    // reach files and passwords.
    if (!route.local_content) {
        reply(fail("bridge request refused: the page is not the application's own content"));
        return;
    }
    if (is_shell_operation(message.cmd)) {
        if (route.access == nullptr || !route.access->allows(message.cmd, route.window_label, route.local_content)) {
            reply(fail("shell operation " + message.cmd + " is not allowed in window " + route.window_label));
            return;
        }
        Json args = Json::parse(message.args_json, nullptr, false);
        if (!route.shell_operation || !route.shell_operation(message.cmd, args, reply))
            reply(fail("shell operation " + message.cmd + " is not available on this platform"));
        return;
    }
    std::string name = message.cmd;
    // The handler leaves the request untouched when it does not know the name, so the
    // reply is kept here to say so.
    if (!route.command_handler || !route.command_handler(InvokeRequest{std::move(message.cmd), std::move(message.args_json), reply}))
        reply(fail("unknown command " + name));
}

}  // namespace tarrow
