// The one bit a --map name chooses in a dump: a one-bit signal by its path or the end of
// it, or name[N] of a vector; messages that list the signals when none fits.
#pragma once

#include <cstddef>
#include <string>

#include "capture/vcd_reader.h"

namespace capture {

constexpr size_t ListedPathLimit = 200;  // characters of a path in lists and messages

// Finds the one bit a name chooses: a one-bit signal, or name[N] of a vector.
bool FindVcdTap(const VcdReader& reader, const std::string& name, VcdTap& tap, std::string& error);

}  // namespace capture
