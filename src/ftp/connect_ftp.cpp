#include "connect_ftp.hpp"

#include <optional>

#include "cert_policy.hpp"
#include "ftp_error.hpp"
#include "ftp_remote.hpp"
#include "remote/resolve_addr.hpp"
#include "remote/utf8.hpp"
#include "remote/text_trim.hpp"

namespace tarrow {

namespace ftp {

namespace {
constexpr const char* kAnonymousPassword = "guestuser@";

// A step's failure under its heading; a connect cut short says only that.
std::string connect_step_failed(std::string_view heading, const std::string& error) {
    if (error == kCancelled) return error;
    return std::string(heading) + error;
}

Status negotiate_tls(ControlConnection& control, Result<std::unique_ptr<TlsContext>> prepared) {
    auto tls = TRY(std::move(prepared));
    auto secured = [&]() -> Status {
        TRY(control.command("AUTH TLS", {234}));
        TRY_VOID(control.start_tls(std::move(tls)));
        TRY(control.command("PBSZ 0", {200}));
        TRY(control.command("PROT P", {200}));
        return {};
    }();
    // No way back to plain text: any failure here ends the connect.
    if (!secured) return fail(connect_step_failed("TLS negotiation failed: ", secured.error()));
    return {};
}

Status log_in(ControlConnection& control, const ConnParams& params) {
    bool anonymous = trim_white_space(params.user).empty();
    std::string user = anonymous ? "anonymous" : params.user;
    std::string password =
        anonymous && params.password.empty() ? std::string(kAnonymousPassword) : params.password;
    auto done = [&]() -> Status {
        Reply reply = TRY(control.command("USER " + user, {230, 331}));
        if (reply.code == 230) return {};
        TRY(control.command("PASS " + password, {230}));
        return {};
    }();
    if (!done) return fail(connect_step_failed("Login failed: ", done.error()));
    return {};
}
}  // namespace

Result<std::unique_ptr<FtpRemote>> connect_ftp_with(const ConnParams& params, const FtpTimeouts& timeouts,
                                                    Interrupt* interrupt) {
    SocketAddr addr = TRY(resolve_addr(params.host, params.port, interrupt));
    auto fd = connect_tcp(addr, timeouts.connect, interrupt);
    if (!fd) return fail(connect_step_failed(connection_error(""), fd.error()));
    ControlConnection control{NetStream(std::move(*fd))};
    control.watch(interrupt, timeouts.idle);

    // Loading the system's trust store takes tens of milliseconds: it is done while the
    // server prepares its greeting instead of after it. Should it fail, that is told only
    // after the greeting, as before.
    std::optional<Result<std::unique_ptr<TlsContext>>> tls;
    if (params.protocol == Protocol::ftps) tls = make_tls_context(params.host, params.accept_invalid_certs);

    Reply greeting = TRY(control.expect({220}));
    std::string welcome = trim_end_white_space(repair_utf8(halve_iac(greeting.text)));

    if (tls) TRY_VOID(negotiate_tls(control, std::move(*tls)));
    TRY_VOID(log_in(control, params));
    TRY(control.command("TYPE I", {200}));
    return std::make_unique<FtpRemote>(clone_conn_params(params), timeouts, std::move(control),
                                       std::move(welcome));
}

}  // namespace ftp

Result<std::unique_ptr<Remote>> connect_ftp(const ConnParams& params, Interrupt* interrupt) {
    auto remote = TRY(ftp::connect_ftp_with(params, ftp::FtpTimeouts{}, interrupt));
    return std::unique_ptr<Remote>(std::move(remote));
}

}  // namespace tarrow
