// The export file of a decode made in segments: each segment's analyzer writes its own
// export, and the lines of the frames each segment keeps are joined in capture order, as
// one analyzer's export has them (one header, packet ids counted on over the segments).
#pragma once

#include <cstdint>
#include <string>

#include "commands/segment_results.h"
#include "contract/analyzer_facts.h"

namespace commands {

// Writes the joined export to path; countDiscarded as the results count frames. Empty
// unless the file cannot be opened (a write that fails leaves it short).
std::string SpliceExports(const DecodeResults& results, const contract::AnalyzerFacts& facts, bool countDiscarded,
                          uint32_t base, uint32_t choiceId, const std::string& path);

}  // namespace commands
