#include "app_context.hpp"
#include "lib/startup.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tarrow::ignore_broken_pipe();
    // The shell lives as long as the process, never torn down: a command or transfer
    // worker that outlives the loop may still reply or emit through it until run() ends
    // the process.
    static tarrow::GtkShell& shell =
        *new tarrow::GtkShell(tarrow::parse_shell_options(argc, argv), tarrow::build_context_once);
    return tarrow::run(shell);
}
