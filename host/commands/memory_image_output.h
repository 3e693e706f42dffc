// --memory-image: the target memory a decode's layers saw, as Intel HEX files (one per
// address space: the first space in FILE, each other one beside it, named after it) and
// one ranges file that says which addresses were read, written or programmed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "commands/output_file.h"
#include "layers/memory_image.h"

namespace commands {

// FILE with its extension replaced by ".ranges".
std::string MemoryRangesPath(const std::string& imagePath);

// Writes the files through OutputFile; notes get one line per file, err the warnings (reads
// that saw a byte with two values). Returns 0, or 1 when a file could not be written.
// The image's files go onto pending, written and closed, for the run to commit with its
// other outputs.
int WriteMemoryImage(const layers::MemoryImage& image, const std::string& imagePath, uint32_t sampleRate,
                     PendingFiles& pending, std::ostream& notes, std::ostream& err);

}  // namespace commands
