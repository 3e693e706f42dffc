// The test host's VCD import on any bytes: a one-line error or a capture, never both,
// never neither, never a crash or a hang.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "capture/vcd_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the rate: one sample per time unit, or a fixed rate.
    static constexpr uint32_t Rates[] = {0, 1, 1000000, 0xFFFFFFFFu};
    const uint32_t rate = Rates[data[0] % 4];
    std::istringstream input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const capture::VcdImport result = capture::ImportVcd(input, "fuzz.vcd", rate, {});
    if (result.error.empty() == (result.capture == nullptr)) {
        std::fprintf(stderr, "neither a capture nor an error, or both: '%s'\n", result.error.c_str());
        std::abort();
    }
    if (result.error.find('\n') != std::string::npos) {
        std::fprintf(stderr, "error of more than one line: '%s'\n", result.error.c_str());
        std::abort();
    }
    return 0;
}
