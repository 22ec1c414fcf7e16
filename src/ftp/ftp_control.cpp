#include "ftp_control.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "ftp_error.hpp"
#include "remote/remote.hpp"

namespace tarrow::ftp {

Status ControlConnection::send(std::string_view line) {
    // A CR or LF inside an argument would end the command early and smuggle in another.
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return fail(connection_error(kCrLfInCommand));
    // A server reading C strings would act on the text before a NUL: another file.
    if (line.find('\0') != std::string_view::npos) return fail(connection_error(kNulInCommand));
    while (owed_replies_ > 0) {
        --owed_replies_;
        TRY(read_reply());  // whatever it says, the transfer it closes is over
    }
    std::string wire;
    wire.reserve(line.size() + 2);
    wire.append(line).append("\r\n");
    auto sent = stream_.write_all(wire);
    if (!sent) return fail(failure(sent.error()));
    return {};
}

std::string ControlConnection::failure(const std::string& error) {
    if (error == kCancelled) {
        hang_up();
        return error;
    }
    if (error == kTimedOut) {
        hang_up();
        return connection_error(silent_server(idle_));
    }
    return connection_error(error);
}

Result<Reply> ControlConnection::read_reply() {
    std::array<char, 8192> buf;
    for (;;) {
        if (!pending_.empty()) {
            std::size_t used = 0;
            auto step = reader_.feed(pending_, used);
            pending_.erase(0, used);
            if (step == ReplyReader::Step::done) return reader_.take();
            if (step == ReplyReader::Step::failed) {
                pending_.clear();
                return fail(reader_.error());
            }
        }
        auto got = stream_.read(buf);
        if (!got) return fail(failure(got.error()));
        if (*got == 0) {
            reader_.end_of_stream();
            return fail(reader_.error());
        }
        pending_.append(buf.data(), *got);
    }
}

Result<Reply> ControlConnection::expect(std::initializer_list<int> codes) {
    Reply reply = TRY(read_reply());
    if (std::find(codes.begin(), codes.end(), reply.code) == codes.end())
        return fail(unexpected_reply(reply));
    return reply;
}

Result<Reply> ControlConnection::command(std::string_view line, std::initializer_list<int> codes) {
    TRY_VOID(send(line));
    return expect(codes);
}

void ControlConnection::hang_up() {
    ::shutdown(stream_.fd(), SHUT_RDWR);
    pending_.clear();
    owed_replies_ = 0;
}

Status ControlConnection::start_tls(std::unique_ptr<TlsContext> tls) {
    // Anything the server sent after its 234 arrived in the clear; it must not pass for
    // a reply read under TLS.
    pending_.clear();
    tls_ = std::move(tls);
    TRY_VOID(stream_.start_tls(*tls_, false));
    // A server that hangs up without the TLS goodbye has still closed the connection, and
    // says so in the same words as over plain FTP. Nothing can pass for a reply this way:
    // a reply is complete only with its final line, whatever the end of the stream.
    SSL_set_options(stream_.ssl(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    auto shook = stream_.handshake();
    if (!shook && shook.error() == kCancelled) return fail(failure(shook.error()));
    if (!shook) return fail(connection_error(shook.error()));
    return {};
}

}  // namespace tarrow::ftp
