// Asks an analyzer for simulated channels (GenerateSimulation, with a CaptureInfo of
// the wanted rate already stored) and reads them from their SimChannel blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture/capture_set.h"
#include "commands/host_session.h"
#include "contract/sim_channels.h"

namespace commands {

struct Simulation {
    std::string error;
    uint32_t sampleRate = 0;
    std::vector<contract::SimulatedChannel> channels;
    // The CaptureInfo the analyzer read the rate from; it stays valid with the analyzer.
    std::unique_ptr<capture::CaptureSet> rateCapture;
};

// Rate 0: the larger of 1 MHz and the analyzer's minimum. Until 0: 1 ms of samples,
// which is past both generators' set-up and so draws at least one whole cycle.
Simulation Simulate(HostSession& session, uint32_t sampleRate, uint64_t untilSample);

// The simulated stores as a capture: each channel at its channelIndex, channel 0 padded
// to the end. Channels without a capture channel are left out, said on err.
std::unique_ptr<capture::CaptureSet> CaptureFromSimulation(const Simulation& simulation, std::ostream& err);

// Writes the simulated channels as a VCD named by the reported channel labels. Empty on
// success, else one line.
void WriteSimulationVcd(HostSession& session, const Simulation& simulation, std::ostream& out);

}  // namespace commands
