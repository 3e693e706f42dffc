// The JTAG decoder on any capture: arbitrary edges on every channel, any sample rate, and
// the channel choices a restored blob can hold (missing, shared or out of range), any
// initial state and bit orders. It must park, and its results must read back.
#include <cstddef>
#include <cstdint>

#include "decoded_results_check.h"
#include "fuzzed_capture.h"
#include "jtag_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedInput input(data, size);
    const uint32_t rate = FuzzedSampleRate(input);
    auto* analyzer = new JtagAnalyzer();
    if (!analyzer->IsUsable()) std::abort();
    JtagAnalyzerSettings& settings = analyzer->settings;
    settings.tmsChannel = FuzzedChannel(input);
    settings.tckChannel = FuzzedChannel(input);
    settings.tdiChannel = FuzzedChannel(input);
    settings.tdoChannel = FuzzedChannel(input);
    settings.trstChannel = FuzzedChannel(input);
    // What RestoreSettings lets through: a real state and orders 0 or 1.
    const uint8_t numbers = input.Byte();
    settings.initialState = numbers % 16;
    settings.irBitOrder = (numbers >> 4) & 1;
    settings.drBitOrder = (numbers >> 5) & 1;

    TestCapture capture(rate);
    const uint64_t edges = DrawFuzzedEdges(input, capture);
    RunToParkHere(*analyzer, capture.Info());
    CheckParkedDecode(*analyzer, analyzer->results, edges);
    if (analyzer->results != nullptr) {
        ReadBackResults(*analyzer->results, {settings.tmsChannel, settings.tdiChannel, settings.tdoChannel});
    }
    analyzer->DeletingDestructor(1);
    return 0;
}
