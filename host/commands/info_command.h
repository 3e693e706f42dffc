// info: the analyzer's settings, what each one does, its choices and its default.
#pragma once

#include <ostream>

#include "commands/command_arguments.h"

namespace commands {

// Returns the process exit code.
int RunInfo(Arguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace commands
