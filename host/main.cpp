#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands/command_line.h"

int main(int argc, char** argv) {
    int code = commands::RunCommandLine(argc, argv, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // A parked worker thread may still sleep inside the plug-in: end the process without
    // running destructors it could race with.
    std::_Exit(code);
}
