/*
 * Probes the processor once, on first use, and keeps an on/off switch that starts at the probe's
 * answer. Turning the switch on is masked by that same answer, so it cannot select the 512-bit
 * forms on a machine that would fault on them.
 */
#include "capture/wide_vectors.h"

namespace capture {
namespace {

bool Probe() {
#if defined(CAPTURE_WIDE_VECTORS)
    // The compiler's check includes the system's: XCR0 must keep the 512-bit state.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

bool& InUse() {
    static bool inUse = WideVectorsUsable();
    return inUse;
}

}  // namespace

bool WideVectorsUsable() {
    static const bool usable = Probe();
    return usable;
}

bool WideVectorsInUse() { return InUse(); }

bool UseWideVectors(bool on) {
    const bool was = InUse();
    InUse() = on && WideVectorsUsable();
    return was;
}

}  // namespace capture
