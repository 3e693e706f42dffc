// The import's 512-bit forms (the sample scan's change bitmaps and their positions, the
// run-store writer's words, the VCD import's level changes by channel, the zip CRC where
// the wide carry-less multiply is there too) for processors that have AVX-512 with byte
// instructions and BMI2, and systems that keep those registers. The narrow forms stay for
// every other machine and give the same results; tests switch the wide forms off to
// compare.
#pragma once

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define CAPTURE_WIDE_VECTORS 1
#define CAPTURE_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt,bmi2")))
// The same with the wide carry-less multiply (one target list: clang takes no second).
#define CAPTURE_WIDE_CLMUL_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt,bmi2,vpclmulqdq,pclmul")))
#if !defined(__clang__)
// g++ 12 takes the intrinsics' own undefined start values (_mm512_undefined_*) for
// values used before they are set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace capture {

// The processor and the system allow the wide forms.
bool WideVectorsUsable();
// The wide forms are in use: where usable, unless switched off.
bool WideVectorsInUse();
// Switches the wide forms on (where usable) or off; returns whether they were in use.
bool UseWideVectors(bool on);

}  // namespace capture
