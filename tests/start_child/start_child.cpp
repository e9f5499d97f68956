// The program's start-up without a window, for the tests that start copies of it: the same
// folders, lock, environment and log as the program, then, for the one copy that runs,
// "running" on standard output and a wait until standard input closes, so that a test holds
// the lock as long as it likes. A second copy ends as the program's does.
#include <cstdio>

#include <unistd.h>

#include "foundation/startup.hpp"

int main() {
    const quillmont::ProgramStart start = quillmont::start_program(/*echo_warnings=*/true);
    if (start.already_running) return 0;
    std::fputs("running\n", stdout);
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
