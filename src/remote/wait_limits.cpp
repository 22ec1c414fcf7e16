/*
 * Words time limits for messages and decides when watched flags end a wait. The flags are only
 * polled, so a wait must call raised() repeatedly.
 */
#include "wait_limits.hpp"

namespace tarrow {

std::string wait_words(std::chrono::milliseconds wait) {
    auto ms = wait.count();
    // 1500 gives "1500 ms", 30000 gives "30 seconds".
    if (ms % 1000 != 0) return std::to_string(ms) + " ms";
    return ms == 1000 ? std::string("1 second") : std::to_string(ms / 1000) + " seconds";
}

std::string silent_server(std::chrono::milliseconds idle) {
    return "the server stopped answering: nothing came for " + wait_words(idle);
}

void Interrupt::watch(Flag flag, std::chrono::milliseconds grace) {
    if (flag) flags_.push_back({std::move(flag), grace, std::nullopt});
}

void Interrupt::clear() {
    flags_.clear();
    tripped_ = false;
}

Interrupt Interrupt::afresh() const {
    Interrupt fresh;
    for (const Watched& watched : flags_) fresh.watch(watched.flag, watched.grace);
    return fresh;
}

bool Interrupt::raised() {
    // Latched: lowering the flag later does not undo it.
    if (tripped_) return true;
    for (Watched& watched : flags_) {
        if (!watched.flag->load(std::memory_order_relaxed)) continue;
        auto now = std::chrono::steady_clock::now();
        // Grace runs from the first poll that sees the flag, not from when it was raised.
        if (!watched.seen) watched.seen = now;
        if (now - *watched.seen >= watched.grace) return tripped_ = true;
    }
    return false;
}

}  // namespace tarrow
