// The program's command-line arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace native {

// On Windows read from the wide command line, since the argv that the C run-time hands
// main is in the ANSI code page; elsewhere argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace native
