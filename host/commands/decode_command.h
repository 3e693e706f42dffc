// decode: a capture file or the analyzer's simulation decoded, its frames and outputs.
#pragma once

#include <ostream>

#include "commands/command_arguments.h"

namespace commands {

// Returns the process exit code.
int RunDecodeCommand(Arguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace commands
