// Where the host tests find the plug-ins and analyzer-host (next to the test executable),
// a scratch folder with a space in its name, and a way to run analyzer-host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host_test {

std::string BinDirectory();
// A plug-in's library beside the tests, by its name in the plug-in list.
std::string PluginPath(const std::string& name);
std::string UnioPlugin();
std::string JtagPlugin();
std::string SwdPlugin();
std::string HostExecutable();

// A file in this test process's own folder (support/scratch_folder.h); the folder's name
// contains a space.
std::string ScratchPath(const std::string& fileName);

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);  // carriage returns removed
std::vector<std::string> Lines(const std::string& text);

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs analyzer-host with these arguments (no shell in between) and waits for it.
HostRun RunHost(const std::vector<std::string>& arguments);
// The same for any program; TestExecutable is this test process's own.
HostRun RunProgram(const std::string& executable, const std::vector<std::string>& arguments);
std::string TestExecutable();

// Ways to make a run fail from outside, as a full disk or a user would.
struct RunConditions {
    std::string standardOutput;           // a path for standard output instead of a scratch file
    uint64_t fileSizeLimit = 0;           // bytes any file may grow to (a full disk), 0: none
    uint64_t memoryLimit = 0;             // bytes of address space, 0: none
    std::function<bool()> interruptWhen;  // polled while it runs; true sends Ctrl-C (SIGINT)
};
HostRun RunHostUnder(const std::vector<std::string>& arguments, const RunConditions& conditions);

}  // namespace host_test
