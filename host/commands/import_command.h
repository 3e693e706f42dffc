// import: a capture file read without decoding, its signals, edges, samples and rate.
#pragma once

#include <ostream>
#include <string>

#include "capture/capture_file.h"
#include "commands/command_arguments.h"

namespace commands {

// The import with a progress line on err when it is a terminal.
capture::CaptureImport ImportWithProgress(const std::string& path, capture::ImportOptions& options, std::ostream& err);

// The import's notes and warnings on err.
void PrintImportWarnings(const capture::CaptureImport& imported, std::ostream& err);

// Returns the process exit code.
int RunImportCommand(Arguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace commands
