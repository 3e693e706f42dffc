// Outside programs that read what analyzer-host writes (binutils' objcopy, OpenOCD), run
// through the shell on Linux, where ./dev installs them.
#pragma once

#include <string>

namespace host_test {

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and waits for it.
ToolRun RunTool(const std::string& commandLine);
// A path in single quotes, for a shell command line.
std::string ShellQuote(const std::string& text);

}  // namespace host_test
