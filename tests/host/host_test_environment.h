// Where the host tests find the plug-ins and analyzer-host (next to the test executable),
// a scratch folder with a space in its name, and a way to run analyzer-host.
#pragma once

#include <string>
#include <vector>

namespace host_test {

std::string BinDirectory();
std::string UnioPlugin();
std::string JtagPlugin();
std::string HostExecutable();

// A fresh folder for this test process; its name contains a space.
std::string ScratchPath(const std::string& fileName);

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);   // carriage returns removed
std::vector<std::string> Lines(const std::string& text);

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs analyzer-host with these arguments (no shell in between) and waits for it.
HostRun RunHost(const std::vector<std::string>& arguments);

}  // namespace host_test
