// Writes run stores as a value change dump: one-bit wires named by the given labels, the
// timescale chosen so that sample times are exact where the rate allows it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "contract/run_store_view.h"

namespace capture {

struct VcdChannel {
    std::string label;
    contract::RunStoreSnapshot store;
};

void WriteVcd(std::ostream& output, const std::string& scope, uint32_t sampleRate,
              const std::vector<VcdChannel>& channels);

}  // namespace capture
