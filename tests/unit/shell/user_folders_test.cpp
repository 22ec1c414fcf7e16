// The folder locator: $HOME and $XDG_DATA_HOME when usable, the password database and
// ~/.local/share otherwise.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/local/user_folders.hpp"

namespace tarrow {
namespace {

// Puts one environment variable back when the scope ends, even if a check throws, so later tests
// in the process see the environment they started with.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        // Copied at once, since a later setenv or unsetenv may invalidate the pointer getenv
        // returns.
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvGuard() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    void set(const char* value) {
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* name_;
    // Empty means the variable was unset, which the destructor restores differently from a
    // variable set to "".
    std::optional<std::string> saved_;
};

TEST(UserFolders, HomeAndDataFolderFollowTheEnvironment) {
    EnvGuard home("HOME"), data("XDG_DATA_HOME");
    home.set("/srv/someone");
    data.set(nullptr);
    EXPECT_EQ(user_home_dir().value(), "/srv/someone");
    EXPECT_EQ(user_app_data_dir("dev.tarrow.tarrowftp").value(), "/srv/someone/.local/share/dev.tarrow.tarrowftp");
    data.set("/var/data");
    EXPECT_EQ(user_app_data_dir("dev.tarrow.tarrowftp").value(), "/var/data/dev.tarrow.tarrowftp");
    // A relative or empty value is not a folder we can use.
    data.set("relative/data");
    EXPECT_EQ(user_app_data_dir("x").value(), "/srv/someone/.local/share/x");
    data.set("");
    EXPECT_EQ(user_app_data_dir("x").value(), "/srv/someone/.local/share/x");
}

TEST(UserFolders, WithoutHomeThePasswordDatabaseAnswers) {
    EnvGuard home("HOME");
    home.set(nullptr);
    passwd* pw = getpwuid(getuid());
    auto found = user_home_dir();
    // The expected result depends on the account running the test: a uid with no entry, or a home
    // that is not absolute, must give the error.
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        EXPECT_EQ(found.value(), pw->pw_dir);
    } else {
        EXPECT_EQ(found.error(), "unknown path");
    }
}

}  // namespace
}  // namespace tarrow
