#include "peer_tools.h"

#include <cstdio>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace host_test {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ToolRun RunTool(const std::string& commandLine) {
    ToolRun run;
#if defined(_WIN32)
    run.output = "no shell tools on Windows: " + commandLine;
#else
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) run.output.append(block, got);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

}  // namespace host_test
