// Numbers with units as engineers write them on a command line: sample rates with SI
// prefixes (10M, 4MHz, 100k, 1e6) and sample counts or times (see sample_window.h).
#pragma once

#include <cstdint>
#include <string>

namespace commands {

// A rate in whole hertz from 1 to 4294967295. Empty on success, else what is wrong.
std::string ParseRate(const std::string& text, uint32_t& rate);

}  // namespace commands
