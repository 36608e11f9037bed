// The fake head as a program: serves the head link on a pseudo-terminal whose
// slave path it prints as "PTY <path>" on its first line, until its standard
// input closes. It answers the version query and, with --memory, keeps a
// parameter memory for reads, writes and stores.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "FAKEHEADPTY.h"

int main(int argc, char** argv) {
    fakehead::Head head;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--memory") == 0) head.memory = true;
    // Version 1.95, build 3, model 0.
    for (int i = 0; i < 64; ++i)
        head.rows.push_back({{0x00, 0x21}, {0x40, 0x00, 1, 95, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    fakehead::PtyHead pty(&head);
    if (pty.Path().empty()) return 1;
    std::printf("PTY %s\n", pty.Path().c_str());
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
