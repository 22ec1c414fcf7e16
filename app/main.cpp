#include <cstdio>

// The window arrives with the desktop shell; until then the executable only says so.
int main() {
    std::fputs("Tarrow FTP: the desktop window is not built yet; run scripts/test for the command layer.\n", stderr);
    return 1;
}
