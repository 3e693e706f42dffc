// analyzer-host's command line: the options of info, decode, import and simulate, and the run of the one given.
#pragma once

#include <ostream>

namespace commands {

// Returns the process exit code.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace commands
