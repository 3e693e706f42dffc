#include "commands/simulation_run.h"

#include <algorithm>
#include <fstream>

#include "capture/vcd_writer.h"
#include "commands/dialog_listing.h"
#include "commands/output_file.h"

namespace commands {

Simulation Simulate(HostSession& session, uint32_t sampleRate, uint64_t untilSample) {
    Simulation simulation;
    contract::AnalyzerObject& analyzer = session.Analyzer();
    simulation.sampleRate = sampleRate ? sampleRate : std::max<uint32_t>(1000000, analyzer.MinimumSampleRate());
    // The default length is 1 ms but at least 1000 samples: 4 MHz gives 4000, while 100 kHz would
    // give 100 and is raised to 1000, which is 10 ms.
    if (untilSample == 0) untilSample = std::max<uint64_t>(1000, simulation.sampleRate / 1000);
    simulation.rateCapture = std::make_unique<capture::CaptureSet>(simulation.sampleRate);
    // Must come before GenerateSimulation, which finds the rate through this pointer. The
    // CaptureSet is on the heap, so its address holds when the Simulation is moved to the caller.
    analyzer.SetCaptureInfo(&simulation.rateCapture->Info());
    void* array = nullptr;
    uint32_t count = analyzer.GenerateSimulation(untilSample, simulation.sampleRate, &array);
    if (count > 0 && !array) {
        simulation.error = "GenerateSimulation gave " + std::to_string(count) + " channels but no channel array";
        return simulation;
    }
    simulation.channels = contract::ReadSimulatedChannels(static_cast<void* const*>(array), count);
    uint64_t reached = UINT64_MAX;
    for (const contract::SimulatedChannel& channel : simulation.channels) {
        if (!channel.store) {
            simulation.error = "a simulated channel has no run store";
            return simulation;
        }
        // Positions are in hundredths of a sample and are rounded down, so an end at 99950 counts
        // as 999 and misses a target of 1000. The shortest channel decides.
        reached = std::min(reached, channel.store->endPosition / 100);
    }
    // The generator draws at least up to the sample asked for; a channel that ends before
    // it could not get the memory for its runs.
    if (!simulation.channels.empty() && reached < untilSample) {
        simulation.error = "the simulation stopped at sample " + std::to_string(reached) + " of " +
                           std::to_string(untilSample) + ": memory ran out; simulate less with --until";
        simulation.channels.clear();
    }
    return simulation;
}

std::unique_ptr<capture::CaptureSet> CaptureFromSimulation(const Simulation& simulation, std::ostream& err) {
    auto capture = std::make_unique<capture::CaptureSet>(simulation.sampleRate);
    for (const contract::SimulatedChannel& channel : simulation.channels) {
        uint32_t index = channel.channel.channelIndex;
        // The first channel to claim an index keeps it; a later one with the same index is dropped
        // with a warning, as is an index outside the capture.
        if (index >= contract::ChannelCount || capture->HasChannel(index)) {
            err << "analyzer-host: warning: a simulated channel "
                << (index >= contract::ChannelCount ? "names no capture channel"
                                                    : "repeats channel " + std::to_string(index))
                << "; left out\n";
            continue;
        }
        capture->Borrow(index, *channel.store);
    }
    // Done after the loop, so that the end position takes in the borrowed channels.
    capture->PadChannelZeroTo(capture->EndPosition());
    return capture;
}

void WriteSimulationVcd(HostSession& session, const Simulation& simulation, std::ostream& out) {
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();
    std::vector<capture::VcdChannel> channels;
    for (const contract::SimulatedChannel& channel : simulation.channels) {
        std::string label = contract::IsNoChannel(channel.channel)
                                ? "unassigned" + std::to_string(channels.size())
                                : ChannelLabel(reported, channel.channel.channelIndex);
        channels.push_back({label, contract::SnapshotOf(*channel.store)});
    }
    capture::WriteVcd(out, session.ExportName(), simulation.sampleRate, channels);
}

}  // namespace commands
