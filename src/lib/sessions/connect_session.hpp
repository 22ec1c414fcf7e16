#pragma once
// Turning connection parameters into a session, and removing one. connect_session runs
// the steps in this order: connect_paths, fill_saved_password (in the task),
// connect_blocking (on the blocking pool), store_session (in the task).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_state.hpp"
#include "lib/runtime/async.hpp"
#include "lib/sessions/with_connection.hpp"

namespace tarrow {

// Starts the session's transfer worker thread (2 MiB stack, one of the App's worker
// threads) owning the receiving end and its own copies of the parameters; an error text
// when it cannot.
using WorkerStarter =
    std::function<Status(ShellPort&, ConnParams, ConnectPaths, TransferChannel::Receiver)>;

// Reads a site's saved password; read_site_password in the application.
using PasswordReader = std::function<Result<std::optional<std::string>>(const std::string& site_id)>;

// known_hosts in the application-data folder ("unknown path" without one) and the home
// folder when known.
Result<ConnectPaths> connect_paths(const ShellPort& shell);

inline ConnectPaths clone_connect_paths(const ConnectPaths& paths) { return paths; }

// An empty password with a siteId is filled from the keychain; none saved keeps it empty.
Status fill_saved_password(ConnParams& params, const PasswordReader& read_password);

struct OpenedConnection {
    std::unique_ptr<Remote> remote;
    std::optional<std::string> welcome;
    std::string cwd;
};

// Opens the connection and reads its welcome text, then its current folder. A failed
// pwd drops the connection without a logout.
Result<OpenedConnection> connect_blocking(ConnParams params, ConnectPaths paths,
                                          const Opener& open = open_remote);

// Clears trustHostKey, draws the id, starts the worker and stores the session; answers
// {sessionId, welcome, cwd}. Nothing is stored when the worker cannot start or the
// sessions lock is broken (the connection is then released without a logout).
Result<Json> store_session(AppState& state, ShellPort& shell, ConnParams params, ConnectPaths paths, OpenedConnection opened,
                           const WorkerStarter& start_worker);

// What connect reaches beyond the application: the server, the keychain and the worker
// thread. The command hands in the real ones.
struct ConnectSteps {
    Opener open;
    PasswordReader read_password;
    WorkerStarter start_worker;
};

// All of connect, awaited by the command's task: the keychain is read in the task,
// before any network work; the connection is opened on the blocking pool.
Async<Result<Json>> connect_session(AppState& state, ShellPort& shell, ConnParams params, ConnectSteps steps);

// Removes the session from the map: none (no error) when there is no such id.
Result<std::shared_ptr<Session>> take_session(AppState& state, const std::string& id);

// Takes the command connection out and logs it out, after any running remote command;
// one still running after kDisconnectGrace is cut short (it fails with "Cancelled") and
// its connection dropped without a logout. A broken conn lock skips the close; close's
// own failure is ignored.
void disconnect_blocking(std::shared_ptr<Session> session);

// All of disconnect, awaited by the command's task: the session leaves the map at once,
// its connection is logged out on the blocking pool. None (no error) for an unknown id.
Async<Status> disconnect_session(AppState& state, std::string id);

}  // namespace tarrow
