// The SWD decoder on any capture: arbitrary edges on every channel, any sample rate, and
// the channel choices a restored blob can hold (missing, shared or out of range), with
// overrun detection on or off. It must park, and its results must read back.
#include <cstddef>
#include <cstdint>

#include "decoded_results_check.h"
#include "fuzzed_capture.h"
#include "swd_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedInput input(data, size);
    const uint32_t rate = FuzzedSampleRate(input);
    auto* analyzer = new SwdAnalyzer();
    if (!analyzer->IsUsable()) std::abort();
    SwdAnalyzerSettings& settings = analyzer->settings;
    settings.swclkChannel = FuzzedChannel(input);
    settings.swdioChannel = FuzzedChannel(input);
    settings.overrunDetection = input.Byte() & 1;

    TestCapture capture(rate);
    const uint64_t edges = DrawFuzzedEdges(input, capture);
    RunToParkHere(*analyzer, capture.Info());
    CheckParkedDecode(*analyzer, analyzer->results, edges);
    if (analyzer->results != nullptr) ReadBackResults(*analyzer->results, {settings.swdioChannel});
    analyzer->DeletingDestructor(1);
    return 0;
}
