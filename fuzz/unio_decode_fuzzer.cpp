// The UNI/O decoder on any capture: arbitrary edges on every channel, any sample rate,
// the SCIO channel anywhere (or nowhere). It must park, and its results must read back.
#include <cstddef>
#include <cstdint>

#include "decoded_results_check.h"
#include "fuzzed_capture.h"
#include "unio_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedInput input(data, size);
    const uint32_t rate = FuzzedSampleRate(input);
    const ChannelId scio = FuzzedChannel(input);
    TestCapture capture(rate);
    const uint64_t edges = DrawFuzzedEdges(input, capture);

    UnioAnalyzer* analyzer = new UnioAnalyzer();
    if (!analyzer->IsUsable()) std::abort();
    analyzer->Settings()->channel = scio;
    analyzer->PrepareResults();
    RunToParkHere(*analyzer, capture.Info());
    CheckParkedDecode(*analyzer, analyzer->Results(), edges);
    if (analyzer->Results() != nullptr) ReadBackResults(*analyzer->Results(), {scio, ChannelId(0, 0)});
    analyzer->DeletingDestructor(1);
    return 0;
}
