#pragma once
// The one piece of state all commands share, and the session it holds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/poisonable_mutex.hpp"
#include "remote/conn_params.hpp"
#include "remote/remote.hpp"
#include "lib/transfers/transfer_types.hpp"

namespace tarrow {

// A disconnect, or the page giving up a listing, leaves the session's running command
// this long to end on its own before its waits end.
inline constexpr std::chrono::milliseconds kDisconnectGrace{500};

struct Session {
    TransferChannel::Sender jobs;
    ConnParams params;  // password filled in from the keychain, trustHostKey cleared
    ConnectPaths paths;
    PoisonableMutex<std::unique_ptr<Remote>> conn;  // the command connection; empty when none
    // Raised by disconnect: the running command's waits end (with_connection).
    Interrupt::Flag cut = std::make_shared<std::atomic<bool>>(false);
    // Raised when the page gives up the listings it has asked for so far, then replaced
    // by a fresh one; each listing watches the one in place when it starts.
    PoisonableMutex<Interrupt::Flag> listings_given_up{std::make_shared<std::atomic<bool>>(false)};
};

struct AppState {
    PoisonableMutex<std::map<std::string, std::shared_ptr<Session>>> sessions;
    PoisonableMutex<std::map<std::uint64_t, CancelFlag>> cancel_flags;
    std::atomic<std::uint64_t> next_id{0};

    // Increment, then use: the first number is 1; sessions and transfers share it.
    std::uint64_t draw_id() { return next_id.fetch_add(1) + 1; }
};

}  // namespace tarrow
