#include "lib/startup.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tarrow::ignore_broken_pipe();
    tarrow::GtkShell shell(tarrow::parse_shell_options(argc, argv));
    return tarrow::run(shell);
}
