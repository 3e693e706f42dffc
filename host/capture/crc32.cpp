#include "capture/crc32.h"

#include "capture/wide_vectors.h"

#include <zlib.h>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <wmmintrin.h>
#define CAPTURE_CRC_FOLDING 1
#endif

namespace capture {
namespace {

uint32_t TableCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    // zlib takes its lengths as unsigned int: long pieces in parts.
    while (count > 0) {
        const size_t part = count > (size_t{1} << 30) ? size_t{1} << 30 : count;
        crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(part)));
        bytes += part;
        count -= part;
    }
    return crc;
}

#if defined(CAPTURE_CRC_FOLDING)

// Folding by carry-less multiplication, for the reflected CRC-32: four 128-bit lanes take
// 64 bytes a step, then fold into one, then into 64 and 32 bits, then a Barrett reduction.
// The constants are x^k mod P for the fold distances (512+32, 512-32, 128+32, 128-32,
// 64), the polynomial P and its Barrett quotient, all bit-reflected. `crc` is the running
// remainder without zlib's inversions; count is a multiple of 16, at least 64.
__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// lane.low x constant.low + lane.high x constant.high + data.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i constant, __m128i data) {
    const __m128i low = _mm_clmulepi64_si128(lane, constant, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constant, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

// Four lanes folded into one, then the bytes left 16 at a time, then down to 32 bits.
__attribute__((target("pclmul,sse2"))) inline uint32_t FoldLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                                 const uint8_t* bytes, size_t count) {
    const __m128i fold1 = _mm_set_epi32(0x00000000, static_cast<int>(0xccaa009e), 0x00000001, 0x751997d0);
    const __m128i fold64 = _mm_set_epi32(0, 0, 0x00000001, 0x63cd6124);
    const __m128i barrett =
        _mm_set_epi32(0x00000001, static_cast<int>(0xf7011641), 0x00000001, static_cast<int>(0xdb710641));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x1 = Fold(x1, fold1, x2);
    x1 = Fold(x1, fold1, x3);
    x1 = Fold(x1, fold1, x4);
    for (; count >= 16; bytes += 16, count -= 16) x1 = Fold(x1, fold1, Load(bytes));
    // 128 bits to 64, appending 32 zero bits.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
    // 64 bits to 32.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction to the remainder.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

__attribute__((target("pclmul,sse2"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    const __m128i fold4 = _mm_set_epi32(0x00000001, static_cast<int>(0xc6e41596), 0x00000001, 0x54442bd4);
    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(bytes + 16), x3 = Load(bytes + 32), x4 = Load(bytes + 48);
    bytes += 64;
    count -= 64;
    for (; count >= 64; bytes += 64, count -= 64) {
        x1 = Fold(x1, fold4, Load(bytes));
        x2 = Fold(x2, fold4, Load(bytes + 16));
        x3 = Fold(x3, fold4, Load(bytes + 32));
        x4 = Fold(x4, fold4, Load(bytes + 48));
    }
    return FoldLanes(x1, x2, x3, x4, bytes, count);
}

#if defined(CAPTURE_WIDE_VECTORS)
// The four lanes in one 512-bit vector, folded 64 bytes a step by the same constants;
// then as above from the four lanes on.
CAPTURE_WIDE_CLMUL_TARGET uint32_t WideFoldedCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    const __m512i fold4 =
        _mm512_broadcast_i32x4(_mm_set_epi32(0x00000001, static_cast<int>(0xc6e41596), 0x00000001, 0x54442bd4));
    __m512i x =
        _mm512_xor_si512(_mm512_loadu_si512(bytes), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    bytes += 64;
    count -= 64;
    for (; count >= 64; bytes += 64, count -= 64) {
        const __m512i low = _mm512_clmulepi64_epi128(x, fold4, 0x00);
        const __m512i high = _mm512_clmulepi64_epi128(x, fold4, 0x11);
        x = _mm512_ternarylogic_epi32(low, high, _mm512_loadu_si512(bytes), 0x96);  // a ^ b ^ c
    }
    return FoldLanes(_mm512_castsi512_si128(x), _mm512_extracti32x4_epi32(x, 1), _mm512_extracti32x4_epi32(x, 2),
                     _mm512_extracti32x4_epi32(x, 3), bytes, count);
}
#endif

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

#if defined(CAPTURE_WIDE_VECTORS)
bool WideCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("vpclmulqdq");
    return has && WideVectorsInUse();
}
#endif

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
#if defined(CAPTURE_CRC_FOLDING)
    if (count >= 256 && HasCarrylessMultiply()) {
        const size_t folded = count & ~size_t{15};
#if defined(CAPTURE_WIDE_VECTORS)
        if (WideCarrylessMultiply()) crc = ~WideFoldedCrc(~crc, bytes, folded);
        else
#endif
            crc = ~FoldedCrc(~crc, bytes, folded);
        return TableCrc(crc, bytes + folded, count - folded);
    }
#endif
    return TableCrc(crc, bytes, count);
}

}  // namespace capture
