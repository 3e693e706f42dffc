// Where a test process writes its files: a folder of its own under the build tree, one per
// test binary and below it one per process (ctest runs the cases of a binary as processes
// side by side), with a space in its name. It is removed when the process ends, a failed
// assertion included; what a crashed process leaves, ctest's cleanup step removes after
// the tests.
#pragma once

#include <string>

// The folder, made on the first call.
std::string ScratchFolder();

// A file in ScratchFolder().
std::string ProcessTempPath(const std::string& name);
