// GenerateSimulation of both plug-ins at 100 MHz, each run on a fresh analyzer so that
// every run draws the same stretch from the start.
#include <memory>

#include "bench_case.h"
#include "bench_timing.h"
#include "figure_log.h"
#include "jtag_analyzer.h"
#include "unio_analyzer.h"

namespace {

constexpr uint32_t SimulationRate = 100000000;
constexpr uint64_t SimulationSamples = 200000000;  // two seconds of capture

// Samples per second of one GenerateSimulation call up to `samples`; 0 when it gave no channels.
double TimedSimulation(Analyzer& analyzer, uint64_t samples) {
    CaptureInfo info{};
    info.sampleRate = SimulationRate;
    analyzer.HostBlock()->captureInfo = &info;
    SimChannel* channels = nullptr;
    Stopwatch watch;
    const uint32_t count = analyzer.GenerateSimulation(samples, SimulationRate, &channels);
    const double seconds = watch.Seconds();
    analyzer.HostBlock()->captureInfo = nullptr;
    return count == 0 || channels == nullptr ? 0 : static_cast<double>(samples) / seconds / 1e6;
}

}  // namespace

int SimulationCase(const BenchOptions& options) {
    const uint64_t samples = options.size ? options.size : SimulationSamples;
    Figure jtag{
        "jtag simulation", "M samples/s", {}, "", 0, "100 MHz, 5 channels, to sample " + std::to_string(samples)};
    Figure unio{"unio simulation", "M samples/s", {}, "", 0, "100 MHz, to sample " + std::to_string(samples)};
    for (uint32_t run = 0; run < options.runs; ++run) {
        JtagAnalyzer* analyzer = NewBenchJtagAnalyzer();
        jtag.values.push_back(TimedSimulation(*analyzer, samples));
        analyzer->DeletingDestructor(1);

        auto* unioAnalyzer = new UnioAnalyzer();
        unioAnalyzer->Settings()->channel = ChannelId(0, 0);
        unio.values.push_back(TimedSimulation(*unioAnalyzer, samples));
        unioAnalyzer->DeletingDestructor(1);
    }
    AppendFigure(options.log, jtag);
    AppendFigure(options.log, unio);
    for (double value : jtag.values)
        if (value == 0) return 1;
    for (double value : unio.values)
        if (value == 0) return 1;
    return 0;
}
