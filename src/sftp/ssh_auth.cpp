#include "ssh_auth.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ssh_error.hpp"
#include "ssh_handles.hpp"
#include "remote/text_trim.hpp"

namespace tarrow {

std::optional<std::string> key_file_path(const std::optional<std::string>& key_path,
                                         const std::optional<std::filesystem::path>& home) {
    if (!key_path) return std::nullopt;
    std::string path = trim_white_space(*key_path);
    if (path.empty()) return std::nullopt;
    if (home && path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\'))
        return (*home / path.substr(2)).string();
    return path;
}

std::vector<std::string> keyboard_interactive_answers(std::size_t prompt_count,
                                                      const std::string& password) {
    return std::vector<std::string>(prompt_count, password);
}

namespace {

Status key_file_login(LIBSSH2_SESSION* session, const std::string& user, const std::string& path,
                      const std::string& password) {
    auto failed = [&](const std::string& why) {
        return fail("Key login failed (" + path + "): " + why);
    };
    // A NUL byte is refused before anything is sent: the path and passphrase would
    // be cut short as C strings, and a name holding one is nobody's login name.
    if (user.find('\0') != std::string::npos) return failed(nul_in_text_error());
    if (path.find('\0') != std::string::npos) return failed(nul_in_path_error());
    if (password.find('\0') != std::string::npos) return failed(nul_in_text_error());
#if defined(__SANITIZE_ADDRESS__)
    // libssh2 1.10 with OpenSSL 3 loses the numbers of an RSA key it reads from
    // a file; that leak is the library's own and nothing of ours can free it.
    __lsan::ScopedDisabler library_leak;
#endif
    int rc = libssh2_userauth_publickey_fromfile_ex(
        session, user.data(), static_cast<unsigned>(user.size()), nullptr, path.c_str(),
        password.empty() ? nullptr : password.c_str());
    if (rc != 0) return failed(ssh_error(session, rc));
    return {};
}

// libssh2 hands the responder only the session's abstract pointer; the password
// reaches it through there for the duration of one call.
void answer_prompts(const char*, int, const char*, int, int num_prompts,
                    const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                    void** abstract) {
    const auto* password = static_cast<const std::string*>(*abstract);
    if (num_prompts <= 0 || !password) return;
    auto answers = keyboard_interactive_answers(static_cast<std::size_t>(num_prompts), *password);
    for (int i = 0; i < num_prompts; ++i) {
        const std::string& answer = answers[static_cast<std::size_t>(i)];
        // libssh2 frees each answer with the session's free(), so it comes from malloc().
        char* text = static_cast<char*>(std::malloc(answer.size() + 1));
        if (!text) {
            responses[i].text = nullptr;
            responses[i].length = 0;
            continue;
        }
        std::memcpy(text, answer.data(), answer.size());
        text[answer.size()] = '\0';
        responses[i].text = text;
        responses[i].length = static_cast<unsigned>(answer.size());
    }
}

Status password_login(LIBSSH2_SESSION* session, const std::string& user,
                      const std::string& password) {
    int rc = libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                          password.data(), static_cast<unsigned>(password.size()),
                                          nullptr);
    if (rc == 0) return {};
    void** abstract = libssh2_session_abstract(session);
    void* before = *abstract;
    *abstract = const_cast<std::string*>(&password);
    rc = libssh2_userauth_keyboard_interactive_ex(
        session, user.data(), static_cast<unsigned>(user.size()), answer_prompts);
    *abstract = before;
    if (rc != 0) return fail("Login failed: " + ssh_error(session, rc));
    return {};
}

Status agent_login(LIBSSH2_SESSION* session, const std::string& user) {
    auto failed = [](const std::string& why) {
        return fail("No password or key file given, and SSH agent login failed: " + why);
    };
    AgentPtr agent(libssh2_agent_init(session));
    if (!agent) return failed(ssh_last_error(session));
    int rc = libssh2_agent_connect(agent.get());
    if (rc != 0) return failed(ssh_error(session, rc));
    rc = libssh2_agent_list_identities(agent.get());
    if (rc != 0) return failed(ssh_error(session, rc));
    libssh2_agent_publickey* identity = nullptr;
    rc = libssh2_agent_get_identity(agent.get(), &identity, nullptr);
    if (rc == 1 || !identity)
        return failed(format_session_error(kSessionInvalid, "no identities found in the ssh agent"));
    if (rc < 0) return failed(ssh_error(session, rc));
    if (user.find('\0') != std::string::npos) return failed(nul_in_text_error());
    rc = libssh2_agent_userauth(agent.get(), user.c_str(), identity);
    if (rc != 0) return failed(ssh_error(session, rc));
    return {};
}

}  // namespace

Status ssh_authenticate(LIBSSH2_SESSION* session, const std::string& user,
                        const ConnParams& params, const ConnectPaths& paths) {
    if (auto key = key_file_path(params.key_path, paths.home_dir))
        TRY_VOID(key_file_login(session, user, *key, params.password));
    else if (!params.password.empty())
        TRY_VOID(password_login(session, user, params.password));
    else
        TRY_VOID(agent_login(session, user));
    if (!libssh2_userauth_authenticated(session)) return fail("Login failed");
    return {};
}

}  // namespace tarrow
