#include "lib/sessions/connect_session.hpp"

#include "lib/poisonable_mutex.hpp"
#include "lib/runtime/runtime.hpp"

namespace tarrow {

Result<ConnectPaths> connect_paths(const ShellPort& shell) {
    auto data_dir = TRY(shell.app_data_dir());
    ConnectPaths paths;
    paths.known_hosts_path = data_dir / "known_hosts";
    if (auto home = shell.home_dir()) paths.home_dir = std::move(*home);
    return paths;
}

Status fill_saved_password(ConnParams& params, const PasswordReader& read_password) {
    if (!params.password.empty() || !params.site_id) return {};
    auto saved = TRY(read_password(*params.site_id));
    if (saved) params.password = std::move(*saved);
    return {};
}

Result<OpenedConnection> connect_blocking(ConnParams params, ConnectPaths paths, const Opener& open) {
    OpenedConnection opened;
    opened.remote = TRY(open(params, paths, nullptr));
    opened.welcome = opened.remote->welcome();
    opened.cwd = TRY(opened.remote->pwd());
    return opened;
}

Result<Json> store_session(AppState& state, ShellPort& shell, ConnParams params, ConnectPaths paths,
                           OpenedConnection opened, const WorkerStarter& start_worker) {
    // Only the first connect may trust a host key; reconnects and the worker never do.
    params.trust_host_key.reset();
    std::string id = "s" + std::to_string(state.draw_id());

    auto [sender, receiver] = TransferChannel::make();
    TRY_VOID(start_worker(shell, clone_conn_params(params), clone_connect_paths(paths),
                          std::move(receiver)));

    auto session = std::make_shared<Session>();
    session->jobs = std::move(sender);
    session->params = std::move(params);
    session->paths = std::move(paths);
    {
        auto conn = TRY(session->conn.lock());
        *conn = std::move(opened.remote);
    }
    {
        // A broken lock destroys the session here: its channel closes, the worker ends.
        auto sessions = TRY(state.sessions.lock());
        sessions->emplace(id, std::move(session));
    }
    Json result = Json::object();
    result["sessionId"] = id;
    result["welcome"] = opened.welcome ? Json(*opened.welcome) : Json(nullptr);
    result["cwd"] = opened.cwd;
    return result;
}

Async<Result<Json>> connect_session(AppState& state, ShellPort& shell, ConnParams params, ConnectSteps steps) {
    ConnectPaths paths = CO_TRY(connect_paths(shell));
    CO_TRY_VOID(fill_saved_password(params, steps.read_password));
    // Awaiters are named locals: g++ 12 destroys temporaries inside a co_await expression twice.
    auto step = run_blocking([params, paths, open = std::move(steps.open)]() mutable {
        return connect_blocking(std::move(params), std::move(paths), open);
    });
    auto opened = co_await step;
    OpenedConnection connection = CO_TRY(std::move(opened));
    co_return store_session(state, shell, std::move(params), std::move(paths), std::move(connection),
                            steps.start_worker);
}

Result<std::shared_ptr<Session>> take_session(AppState& state, const std::string& id) {
    auto sessions = TRY(state.sessions.lock());
    auto node = sessions->extract(id);
    if (node.empty()) return std::shared_ptr<Session>();
    return std::move(node.mapped());
}

void disconnect_blocking(std::shared_ptr<Session> session) {
    // A running command that does not end within the grace is cut short.
    session->cut->store(true);
    std::unique_ptr<Remote> remote;
    {
        auto conn = session->conn.lock();
        if (!conn) return;
        remote = std::move(**conn);
        // Logged out under the lock, so a command that comes after finds conn empty; a
        // connection cut short is out of step, and goes without a word.
        if (remote && !remote->interrupt().tripped()) {
            remote->interrupt().clear();
            remote->interrupt().watch(session->cut, kDisconnectGrace);
            remote->close();
        }
    }
}

Async<Status> disconnect_session(AppState& state, std::string id) {
    auto session = CO_TRY(take_session(state, id));
    if (!session) co_return Status{};
    auto step = run_blocking([s = std::move(session)]() mutable { disconnect_blocking(std::move(s)); });
    auto done = co_await step;
    co_return done;
}

}  // namespace tarrow
