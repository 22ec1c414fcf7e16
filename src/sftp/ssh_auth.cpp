/*
 * Logs a user in on a session by one way chosen from the parameters, and reports a failure as one
 * line of text. ssh_authenticate picks the way, asks the server for its methods and runs one login
 * helper. The helpers return an empty string for success and otherwise the reason, which
 * ssh_authenticate puts behind the text of the chosen way. The method list has to be fetched
 * before a helper runs, since it decides what may be tried. Whether the user is in is asked of the
 * session at the end, not taken from the helper's answer.
 */
#include "ssh_auth.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ssh_error.hpp"
#include "ssh_handles.hpp"
#include "remote/text_trim.hpp"

namespace tarrow {

std::optional<std::string> key_file_path(const std::optional<std::string>& key_path,
                                         const std::optional<std::filesystem::path>& home) {
    if (!key_path) return std::nullopt;
    std::string path = trim_white_space(*key_path);
    // A path of nothing but white space counts as no key, so ssh_authenticate goes on to the
    // password or the agent.
    if (path.empty()) return std::nullopt;
    // With the home folder /home/u, "~/.ssh/id" loses its first two characters and becomes
    // /home/u/.ssh/id. The slash has to go too: joined with "/.ssh/id", an absolute path, the home
    // folder would be dropped. A lone "~" or "~name/x" stays as written.
    if (home && path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\'))
        return (*home / path.substr(2)).string();
    return path;
}

std::vector<std::string> keyboard_interactive_answers(std::size_t prompt_count,
                                                      const std::string& password) {
    return std::vector<std::string>(prompt_count, password);
}

std::vector<std::string> auth_methods(std::string_view list) {
    std::vector<std::string> methods;
    // "publickey,,password" gives "publickey", then an empty name that is dropped, then
    // "password".
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        if (!name.empty()) methods.emplace_back(name);
        // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop
        // would not end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return methods;
}

// The text is made here with libssh2's number for an unsupported method, as no request failed that
// could supply one. Allowed methods "publickey" and "hostbased" read "publickey, hostbased"; an
// empty list reads "none".
std::string method_not_allowed_error(std::string_view wanted, const std::vector<std::string>& allowed) {
    std::string offered;
    for (const std::string& m : allowed) offered += (offered.empty() ? "" : ", ") + m;
    if (offered.empty()) offered = "none";
    return format_session_error(LIBSSH2_ERROR_METHOD_NOT_SUPPORTED,
                                "the server does not allow " + std::string(wanted) +
                                    " login; it allows: " + offered);
}

namespace {

bool allows(const std::vector<std::string>& methods, std::string_view name) {
    return std::find(methods.begin(), methods.end(), name) != methods.end();
}

// No public key file is named, so libssh2 has to get the public half from the private key file.
// `password` is the key's passphrase here, and an empty one is passed as null, meaning none. Path
// and passphrase go as C strings, which is why ssh_authenticate refuses NUL bytes in them first.
std::string key_file_login(LIBSSH2_SESSION* session, const std::string& user, const std::string& path,
                           const std::string& password, SshWaits& waits) {
    int rc = waits.run([&] {
        return libssh2_userauth_publickey_fromfile_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                      nullptr, path.c_str(),
                                                      password.empty() ? nullptr : password.c_str());
    });
    return rc == 0 ? std::string() : waits.text(rc, nullptr);
}

// libssh2 hands the responder only the session's abstract pointer; the password
// reaches it through there for the duration of one call.
void answer_prompts(const char*, int, const char*, int, int num_prompts,
                    const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                    void** abstract) {
    const auto* password = static_cast<const std::string*>(*abstract);
    // A server may send a round without prompts, which needs no answers.
    if (num_prompts <= 0 || !password) return;
    auto answers = keyboard_interactive_answers(static_cast<std::size_t>(num_prompts), *password);
    for (int i = 0; i < num_prompts; ++i) {
        const std::string& answer = answers[static_cast<std::size_t>(i)];
        // libssh2 frees each answer with the session's free(), so it comes from malloc().
        char* text = static_cast<char*>(std::malloc(answer.size() + 1));
        if (!text) {
            // Out of memory, this prompt gets an empty answer and the loop goes on, so that no
            // response is left unset.
            responses[i].text = nullptr;
            responses[i].length = 0;
            continue;
        }
        std::memcpy(text, answer.data(), answer.size());
        text[answer.size()] = '\0';
        responses[i].text = text;
        // The length leaves out the terminating NUL.
        responses[i].length = static_cast<unsigned>(answer.size());
    }
}

// Password, then keyboard-interactive, each only when the server allows it. The text
// is that of the last method tried.
std::string password_login(LIBSSH2_SESSION* session, const std::string& user, const std::string& password,
                           const std::vector<std::string>& methods, SshWaits& waits) {
    const bool password_allowed = allows(methods, "password");
    const bool interactive_allowed = allows(methods, "keyboard-interactive");
    if (!password_allowed && !interactive_allowed)
        return method_not_allowed_error("password or keyboard-interactive", methods);
    std::string why;
    if (password_allowed) {
        // The password goes with its length, not as a C string. The last argument is the callback
        // for changing an expired password: with none given, an expired password is a failed
        // login.
        int rc = waits.run([&] {
            return libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                password.data(), static_cast<unsigned>(password.size()), nullptr);
        });
        if (rc == 0) return {};
        why = waits.text(rc, nullptr);
    }
    // The password's failure is the result only when there is nothing more to try; otherwise the
    // interactive login's outcome replaces it.
    if (!interactive_allowed) return why;
    // The session has one abstract pointer, so its old value is saved and put back whether or not
    // the login works. Left in place, it would point to a password that may be gone by the next
    // callback. It must stay set for the whole run, as the prompts can arrive at any point of it.
    void** abstract = libssh2_session_abstract(session);
    void* before = *abstract;
    *abstract = const_cast<std::string*>(&password);
    int rc = waits.run([&] {
        return libssh2_userauth_keyboard_interactive_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                        answer_prompts);
    });
    *abstract = before;
    return rc == 0 ? std::string() : waits.text(rc, nullptr);
}

// Connecting, listing and picking must come in this order, as each needs the result of the one
// before. They talk to the agent and not to the server, so only the login itself goes through
// `waits`. The identity belongs to the agent handle, which therefore lives until the login is
// over.
std::string agent_login(LIBSSH2_SESSION* session, const std::string& user, SshWaits& waits) {
    AgentPtr agent(libssh2_agent_init(session));
    if (!agent) return ssh_last_error(session);
    int rc = libssh2_agent_connect(agent.get());
    if (rc != 0) return ssh_error(session, rc);
    rc = libssh2_agent_list_identities(agent.get());
    if (rc != 0) return ssh_error(session, rc);
    libssh2_agent_publickey* identity = nullptr;
    // Null as the previous identity asks for the first one, and only that one is tried. A result
    // of 1 means the end of the list, here that the agent holds no keys.
    rc = libssh2_agent_get_identity(agent.get(), &identity, nullptr);
    if (rc == 1 || !identity)
        return format_session_error(kSessionInvalid, "no identities found in the ssh agent");
    if (rc < 0) return ssh_error(session, rc);
    rc = waits.run([&] { return libssh2_agent_userauth(agent.get(), user.c_str(), identity); });
    return rc == 0 ? std::string() : waits.text(rc, nullptr);
}

}  // namespace

Status ssh_authenticate(LIBSSH2_SESSION* session, const std::string& user, const ConnParams& params,
                        const ConnectPaths& paths, SshWaits& waits) {
    const std::optional<std::string> key = key_file_path(params.key_path, paths.home_dir);
    // A key wins over a password, which then serves as the key's passphrase. With neither, the
    // agent is used.
    const bool by_password = !key && !params.password.empty();
    // Each way has its own text, whichever step of it failed.
    auto failed = [&](const std::string& why) -> Status {
        if (key) return fail("Key login failed (" + *key + "): " + why);
        if (by_password) return fail("Login failed: " + why);
        return fail("No password or key file given, and SSH agent login failed: " + why);
    };

    // A NUL byte is refused before anything is sent: the texts would be cut short as
    // C strings, and a name holding one is nobody's login name.
    if (user.find('\0') != std::string::npos) return failed(nul_in_text_error());
    if (key && key->find('\0') != std::string::npos) return failed(nul_in_path_error());
    // Checked only with a key, since a login password is sent with its length.
    if (key && params.password.find('\0') != std::string::npos) return failed(nul_in_text_error());

    // The "none" request: which methods the server allows for this user, and the banner
    // it sends before its answer. A server that lets the user in without any method
    // answers with success and no list.
    const char* list =
        waits.run([&] { return libssh2_userauth_list(session, user.data(), static_cast<unsigned>(user.size())); });
    if (!list && !libssh2_userauth_authenticated(session)) {
        std::string why = waits.last_text(nullptr);
        // Before it answers, a server sends only its banner: nothing else at this point
        // can exceed libssh2's packet limit, and the session cannot go on after it.
        if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_OUT_OF_BOUNDARY)
            why += " (the server's login banner is larger than the " +
                   std::to_string(LIBSSH2_PACKET_MAXPAYLOAD) + " bytes libssh2 takes in one packet)";
        return failed(why);
    }
    if (list) {
        // The names are copied, so they do not depend on libssh2's list during the requests that
        // follow.
        const std::vector<std::string> methods = auth_methods(list);
        std::string why;
        // One way is run and its failure is final: a refused key does not lead to a password or
        // agent login.
        if (key)
            why = allows(methods, "publickey") ? key_file_login(session, user, *key, params.password, waits)
                                               : method_not_allowed_error("publickey", methods);
        else if (by_password)
            why = password_login(session, user, params.password, methods, waits);
        else
            why = allows(methods, "publickey") ? agent_login(session, user, waits)
                                               : method_not_allowed_error("publickey", methods);
        if (!why.empty()) return failed(why);
    }
    // Also reached without a list, when the "none" request alone let the user in.
    if (!libssh2_userauth_authenticated(session)) return fail("Login failed");
    return {};
}

}  // namespace tarrow
