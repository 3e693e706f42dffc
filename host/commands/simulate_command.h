// simulate: the analyzer's simulated channels written as a VCD.
#pragma once

#include <ostream>

#include "commands/command_arguments.h"

namespace commands {

// Returns the process exit code.
int RunSimulateCommand(Arguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace commands
