// analyzer-host's command line: info, decode and simulate.
#pragma once

#include <ostream>

namespace commands {

// Returns the process exit code.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace commands
