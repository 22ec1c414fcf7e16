#pragma once
// The command/reply layer: one command line out, one whole reply in, checked against
// the codes the caller expects. Every FTP operation is a short list of these calls.
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "ftp_reply.hpp"
#include "remote/resolve_addr.hpp"
#include "remote/result.hpp"
#include "tls_channel.hpp"

namespace tarrow::ftp {

class ControlConnection {
public:
    explicit ControlConnection(NetStream stream) : stream_(std::move(stream)) {}
    ControlConnection(ControlConnection&&) noexcept = default;
    ControlConnection& operator=(ControlConnection&&) noexcept = default;

    // Sends `line` (without its CR LF). A line holding CR or LF is never sent. A final
    // reply still owed (below) is read first and set aside.
    Status send(std::string_view line);
    // A data command was accepted, but its transfer ended without the final reply being
    // read (the data connection failed and was dropped). The server still sends that
    // reply; it must not be taken for the answer to the next command.
    void owe_final_reply() { ++owed_replies_; }
    // Reads one whole reply, whatever its code.
    Result<Reply> read_reply();
    // Reads one reply and checks its code.
    Result<Reply> expect(std::initializer_list<int> codes);
    // send() then expect().
    Result<Reply> command(std::string_view line, std::initializer_list<int> codes);

    // Turns the connection into TLS for `tls`'s server and runs the handshake.
    // Errors: "Secure error: ..." for setup, "Connection error: ..." for the handshake.
    Status start_tls(std::unique_ptr<TlsContext> tls);
    TlsContext* tls() const { return tls_.get(); }

    // Every wait for the server ends: one that goes `idle` without a byte fails the
    // command with "Connection error: the server stopped answering: ...", and a raised
    // `interrupt` fails it with "Cancelled". Either way the connection is hung up on, as
    // it is out of step.
    void watch(Interrupt* interrupt, std::chrono::milliseconds idle) {
        idle_ = idle;
        stream_.watch(interrupt, idle);
    }
    // Ends both directions at once, without a word: every later command fails, and the
    // owner sees a dead connection.
    void hang_up();

    int fd() const { return stream_.fd(); }

private:
    NetStream stream_;
    std::unique_ptr<TlsContext> tls_;
    ReplyReader reader_;
    // The text for a failed read or write of the stream; hangs up after a wait that ended.
    std::string failure(const std::string& error);

    std::string pending_;  // bytes read past the end of the last reply
    int owed_replies_ = 0;
    std::chrono::milliseconds idle_ = kIdleLimit;
};

}  // namespace tarrow::ftp
