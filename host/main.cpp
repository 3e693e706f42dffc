#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "commands/standard_output.h"
#include "native/failure_reserve.h"
#include "native/program_arguments.h"

int main(int argc, char** argv) {
    native::KeepFailureReserve();
    std::vector<std::string> arguments = native::ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    commands::InstallInterruptCleanup();
    commands::ProgressLine::SetEscapesWork(commands::PrepareConsole());
    int code;
    bool outputLost;
    std::string reason;
    {
        commands::StandardOutputBuffer buffer;
        std::ostream out(&buffer);
        code = commands::RunCommandLine(static_cast<int>(arguments.size()), pointers.data(), out, std::cerr);
        out.flush();
        outputLost = buffer.Failed();
        reason = buffer.Error();
    }
    if (outputLost) {
        std::cerr << "analyzer-host: cannot write standard output: " << reason << "\n";
        if (code == 0) code = 1;
    }
    std::cerr.flush();
    std::fflush(nullptr);
    // A parked worker thread may still sleep inside the plug-in: end the process without
    // running destructors it could race with.
    std::_Exit(code);
}
