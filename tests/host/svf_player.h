// A test-side SVF player: statements read as the SVF format defines them and clocked onto
// a test capture as TMS, TDI, TDO (the expected TDO, as a target that answers it would
// drive it) and TRST. It shares nothing with the SVF writer, so that a fault in one cannot
// hide behind the same fault in the other.
#pragma once

#include <string>

#include "support/jtag_waveform.h"

namespace host_test {

// Channels: TMS 0, TCK 1, TDI 2, TDO 3, TRST 4. Empty on success, else what could not be
// played.
std::string PlaySvf(const std::string& text, JtagWaveform& wave);

}  // namespace host_test
