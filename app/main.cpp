#include "lib/startup.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tarrow::ignore_broken_pipe();
    // The shell lives as long as the process, never torn down: a transfer worker still
    // busy when the loop ends goes on emitting through it until the process is gone.
    static tarrow::GtkShell& shell = *new tarrow::GtkShell(tarrow::parse_shell_options(argc, argv));
    return tarrow::run(shell);
}
