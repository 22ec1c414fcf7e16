/*
 * Converts a transfer event to JSON and emits it on the shell under the name "transfer", with the
 * state as a lowercase word.
 */
#include "lib/transfers/transfer_types.hpp"

namespace tarrow {

const char* transfer_state_text(TransferState state) {
    switch (state) {
        case TransferState::queued: return "queued";
        case TransferState::active: return "active";
        case TransferState::done: return "done";
        case TransferState::error: return "error";
        case TransferState::cancelled: return "cancelled";
    }
    // Only a value outside the five enumerators, such as a cast 7, gets here.
    return "queued";
}

namespace {
template <class T>
Json or_null(const std::optional<T>& value) {
    // Tests presence, not value: a total of 0 is written as 0.
    return value ? Json(*value) : Json(nullptr);
}
}  // namespace

Json transfer_event_json(const TransferEvent& event) {
    Json out = Json::object();
    out["id"] = event.id;
    out["state"] = transfer_state_text(event.state);
    out["transferred"] = event.transferred;
    out["total"] = or_null(event.total);
    out["current"] = or_null(event.current);
    out["message"] = or_null(event.message);
    return out;
}

void emit_transfer(ShellPort& shell, const TransferEvent& event) {
    shell.emit("transfer", transfer_event_json(event));
}

}  // namespace tarrow
