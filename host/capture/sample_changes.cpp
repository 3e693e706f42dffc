#include "capture/sample_changes.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/wide_vectors.h"

namespace capture {

SampleChanges::SampleChanges(uint32_t unitSize, uint64_t first, uint64_t last, bool holdFirstSample)
    : unitSize_(unitSize), first_(first), last_(last), holdFirstSample_(holdFirstSample && first == 0) {}

void SampleChanges::Choose(uint32_t bit, uint32_t channel, RunStoreWriter& writer) {
    mask_ |= uint64_t{1} << bit;
    channelsOfBit_[bit] |= static_cast<uint16_t>(1u << channel);
    writers_[channel] = &writer;
}

uint64_t SampleChanges::Load(const uint8_t* bytes) const {
    uint64_t value = 0;
    std::memcpy(&value, bytes, unitSize_);  // little-endian target
    return value & mask_;
}

// The levels of every chosen probe, into stores that are still empty.
void SampleChanges::SetLevels(uint64_t value) {
    for (uint32_t bit = 0; bit < 64; ++bit)
        for (uint32_t channels = channelsOfBit_[bit]; channels != 0; channels &= channels - 1)
            writers_[__builtin_ctz(channels)]->LevelTo((value >> bit) & 1);
    held_ = value;
}

// A sample whose chosen bits differ from the last one's (or the first sample).
void SampleChanges::Change(uint64_t value) {
    uint64_t sample = sample_;
    if (!started_) {
        started_ = true;
        return SetLevels(value);
    }
    if (sample == 1 && holdFirstSample_ && held_ == 0) {
        // Every chosen probe Low in sample 0 only: the stores are still empty, and take
        // the levels of sample 1 from the start.
        firstSampleTaken_ = true;
        return SetLevels(value);
    }
    Edges(sample, value ^ held_, value);
    held_ = value;
}

// The level changes of one sample into the stores of the probes whose bits changed.
void SampleChanges::Edges(uint64_t sample, uint64_t changedBits, uint64_t value) {
    bool levelsOnly = sample <= first_;
    uint64_t position = sample * 100;
    // The two halves apart: 64-bit bit scans are slow on a 32-bit target.
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t bits = static_cast<uint32_t>(changedBits >> (32 * half)); bits != 0; bits &= bits - 1) {
            uint32_t bit = static_cast<uint32_t>(__builtin_ctz(bits)) + 32 * half;
            bool level = (value >> bit) & 1;
            for (uint32_t channels = channelsOfBit_[bit]; channels != 0; channels &= channels - 1) {
                uint32_t channel = static_cast<uint32_t>(__builtin_ctz(channels));
                RunStoreWriter& writer = *writers_[channel];
                if (!levelsOnly) {
                    writer.ExtendTo(position);
                    ++edges_[channel];
                }
                writer.LevelTo(level);
            }
        }
    }
}

// A block's changes of one probe, at base + offsets, into the stores of its channels.
void SampleChanges::ProbeToggles(uint32_t bit, uint64_t base, const uint32_t* offsets, size_t count) {
    for (uint32_t channels = channelsOfBit_[bit]; channels != 0; channels &= channels - 1) {
        const uint32_t channel = static_cast<uint32_t>(__builtin_ctz(channels));
        writers_[channel]->TogglesAt(base, offsets, count);
        edges_[channel] += count;
    }
}

// Unit sizes of 1, 2, 4 and 8 bytes: sixteen bytes compared with the last sample's chosen
// bits at a step, and only a step with a difference looked at sample by sample. Returns the
// samples taken (all of them).
template <typename Word, uint32_t Unit>
size_t SampleChanges::Scan(const uint8_t* bytes, size_t samples) {
    // The scan's state in locals: the last sample's bits and the sample number are read
    // right after they change, and a 64-bit load of a value just stored in two halves
    // stalls on x86.
    const Word mask = static_cast<Word>(mask_);
    Word held = static_cast<Word>(held_);
    uint64_t sample = sample_;
    const bool levelsOnlyBefore = first_ > 1;
    auto change = [&](uint64_t at, Word value) {
        if (at <= 1 || (levelsOnlyBefore && at <= first_)) {
            // Sample 1 may end a capture-start artifact, and before the window only the
            // levels are kept: the general way.
            sample_ = at;
            Change(value);
        } else if constexpr (sizeof(Word) == 4) {
            uint64_t position = at * 100;
            for (uint32_t bits = static_cast<uint32_t>(value ^ held); bits != 0; bits &= bits - 1) {
                uint32_t bit = static_cast<uint32_t>(__builtin_ctz(bits));
                for (uint32_t channels = channelsOfBit_[bit]; channels != 0; channels &= channels - 1) {
                    uint32_t channel = static_cast<uint32_t>(__builtin_ctz(channels));
                    writers_[channel]->ToggleAt(position);
                    ++edges_[channel];
                }
            }
        } else {
            Edges(at, value ^ held, value);
        }
        held = value;
    };
    size_t i = 0;
#if defined(__SSE2__)
    const size_t vectorSamples = 16 / Unit;
    uint8_t maskBytes[16];
    for (size_t k = 0; k < 16; ++k) maskBytes[k] = static_cast<uint8_t>(mask >> (8 * (k % Unit)));
    const __m128i maskVector = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskBytes));
    auto heldVector = [&] {
        if constexpr (Unit == 1) return _mm_set1_epi8(static_cast<char>(held));
        else if constexpr (Unit == 2) return _mm_set1_epi16(static_cast<short>(held));
        else if constexpr (Unit == 4) return _mm_set1_epi32(static_cast<int>(held));
        else return _mm_set1_epi64x(static_cast<long long>(held));
    };
    __m128i heldBytes = heldVector();
    while (i + vectorSamples <= samples) {
        const uint8_t* at = bytes + i * Unit;
        // Four vectors at a time while nothing changes.
        if (i + 4 * vectorSamples <= samples) {
            __m128i a = _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), maskVector),
                                      heldBytes);
            __m128i b = _mm_xor_si128(
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), maskVector), heldBytes);
            __m128i c = _mm_xor_si128(
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)), maskVector), heldBytes);
            __m128i d = _mm_xor_si128(
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48)), maskVector), heldBytes);
            __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
                i += 4 * vectorSamples;
                sample += 4 * vectorSamples;
                continue;
            }
        }
        // Each sample against the one before it (the first against the held one): every
        // change of this vector at once.
        __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), maskVector);
        __m128i before = _mm_or_si128(_mm_slli_si128(v, Unit), _mm_srli_si128(heldBytes, 16 - Unit));
        uint32_t differs = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, before))) & 0xFFFFu;
        if (differs != 0) {
            // One bit a sample: its lowest byte's.
            if constexpr (Unit >= 2) differs |= differs >> 1;
            if constexpr (Unit >= 4) differs |= differs >> 2;
            if constexpr (Unit >= 8) differs |= differs >> 4;
            differs &= Unit == 1 ? 0xFFFFu : Unit == 2 ? 0x5555u : Unit == 4 ? 0x1111u : 0x0101u;
            do {
                uint32_t k = static_cast<uint32_t>(__builtin_ctz(differs)) / Unit;
                Word value;
                std::memcpy(&value, at + k * Unit, Unit);
                change(sample + k, value & mask);
                differs &= differs - 1;
            } while (differs != 0);
            heldBytes = heldVector();
        }
        i += vectorSamples;
        sample += vectorSamples;
    }
#endif
    for (; i < samples; ++i) {
        Word value;
        std::memcpy(&value, bytes + i * Unit, Unit);
        value &= mask;
        if (value != held) change(sample, value);
        ++sample;
    }
    held_ = held;
    sample_ = sample;
    return samples;
}

// One-byte samples a block at a time, once sample 1 and the samples before the window
// are behind: a block that differs nowhere from the last sample is passed over whole;
// in any other, each chosen probe's changes are found as a bitmap (a bit a sample, from
// sixteen samples at a step) and written into its stores at once. Returns the samples
// taken (whole blocks only).
size_t SampleChanges::ScanBlocks(const uint8_t* bytes, size_t samples) {
#if defined(__SSE2__)
    constexpr size_t Block = 4096, Vectors = Block / 16;
    uint32_t probeBits[8], probeCount = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
        if ((mask_ >> bit) & 1) probeBits[probeCount++] = bit;
    __m128i shifts[8];
    for (uint32_t n = 0; n < probeCount; ++n) shifts[n] = _mm_cvtsi32_si128(static_cast<int>(7 - probeBits[n]));
    alignas(16) uint16_t maps[8][Vectors];  // read as 32-bit words: two vectors' samples each
    uint32_t offsets[Block];
    const __m128i mask = _mm_set1_epi8(static_cast<char>(mask_)), zero = _mm_setzero_si128();
    uint32_t held = static_cast<uint32_t>(held_);
    uint64_t sample = sample_;
    size_t i = 0;
    for (; i + Block <= samples; i += Block, sample += Block) {
        const uint8_t* const block = bytes + i;
        const __m128i heldBytes = _mm_set1_epi8(static_cast<char>(held));
        // 64 samples at a step until one differs (at once in a dense stretch).
        size_t same = 0;
        for (; same < Block; same += 64) {
            const __m128i* at = reinterpret_cast<const __m128i*>(block + same);
            const __m128i a = _mm_and_si128(_mm_loadu_si128(at), mask),
                          b = _mm_and_si128(_mm_loadu_si128(at + 1), mask);
            const __m128i c = _mm_and_si128(_mm_loadu_si128(at + 2), mask),
                          d = _mm_and_si128(_mm_loadu_si128(at + 3), mask);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_xor_si128(a, heldBytes), _mm_xor_si128(b, heldBytes)),
                                             _mm_or_si128(_mm_xor_si128(c, heldBytes), _mm_xor_si128(d, heldBytes)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
        }
        if (same == Block) continue;
        // Each sample against the one before it; bit b of every byte shifted to the top
        // of its byte gives the samples where probe b changed.
        __m128i before = heldBytes, changedAnywhere = zero;
        for (size_t v = 0; v < Vectors; ++v) {
            const __m128i now = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * v)), mask);
            const __m128i changed =
                _mm_xor_si128(now, _mm_or_si128(_mm_slli_si128(now, 1), _mm_srli_si128(before, 15)));
            changedAnywhere = _mm_or_si128(changedAnywhere, changed);
            for (uint32_t n = 0; n < probeCount; ++n)
                maps[n][v] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(changed, shifts[n])));
            before = now;
        }
        held = block[Block - 1] & static_cast<uint32_t>(mask_);
        // The probes that changed at all in the block.
        alignas(16) uint8_t anywhere[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(anywhere), changedAnywhere);
        uint32_t changedProbes = 0;
        for (uint8_t byte : anywhere) changedProbes |= byte;
        const uint64_t base = sample * 100;
        for (uint32_t n = 0; n < probeCount; ++n) {
            if (((changedProbes >> probeBits[n]) & 1) == 0) continue;
            // The changes in order, 32 samples a word. Where some words hold none, the
            // words that do are found from a mask of them first: a branch per word on
            // whether it has changes is a guess where changes come at random.
            size_t count = 0;
            const uint32_t* const words = reinterpret_cast<const uint32_t*>(maps[n]);
            for (uint32_t group = 0; group < Vectors / 64; ++group) {
                // Four words a step: those equal to 0 have their bit clear.
                uint32_t busy = 0;
                for (uint32_t w = 0; w < 32; w += 4) {
                    const __m128i four = _mm_load_si128(reinterpret_cast<const __m128i*>(words + group * 32 + w));
                    const uint32_t idle =
                        static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, zero))));
                    busy |= (~idle & 0xFu) << w;
                }
                for (; busy != 0; busy &= busy - 1) {
                    const uint32_t word = group * 32 + static_cast<uint32_t>(__builtin_ctz(busy));
                    const uint32_t first = word * 3200;
                    uint32_t bits = words[word];
                    do {
                        offsets[count++] = first + static_cast<uint32_t>(__builtin_ctz(bits)) * 100;
                        bits &= bits - 1;
                    } while (bits != 0);
                }
            }
            ProbeToggles(probeBits[n], base, offsets, count);
        }
    }
    held_ = held;
    sample_ = sample;
    return i;
#else
    (void)bytes;
    (void)samples;
    return 0;
#endif
}

#if defined(CAPTURE_WIDE_VECTORS)
// ScanBlocks with 512-bit vectors, in blocks of 4096 samples: 64 samples compared with
// the ones before them at a step (the last sample before the vector moved in across the
// lanes), each probe's changes found as a 64-bit mask, the numbers of the samples where
// it changed packed together and written as positions sixteen at a time.
CAPTURE_WIDE_TARGET size_t SampleChanges::ScanBlocksWide(const uint8_t* bytes, size_t samples) {
    constexpr size_t Block = 4096, Vectors = Block / 64;
    uint32_t probeBits[8], probeCount = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
        if ((mask_ >> bit) & 1) probeBits[probeCount++] = bit;
    __m512i changed[Vectors];
    uint32_t offsets[Block + 16];  // each store writes sixteen positions, whatever it keeps
    const __m512i mask = _mm512_set1_epi8(static_cast<char>(mask_)), zero = _mm512_setzero_si512();
    // Byte 0 from the vector before (its byte 63), byte j from byte j-1 of this one.
    alignas(64) uint8_t shiftIn[64], numbers[64];
    for (uint32_t j = 0; j < 64; ++j) {
        shiftIn[j] = static_cast<uint8_t>(j == 0 ? 63 : 64 + j - 1);
        numbers[j] = static_cast<uint8_t>(j);
    }
    const __m512i shiftIndex = _mm512_load_si512(shiftIn), sampleNumbers = _mm512_load_si512(numbers);
    const __m512i hundred = _mm512_set1_epi32(100);
    uint32_t held = static_cast<uint32_t>(held_);
    uint64_t sample = sample_;
    size_t i = 0;
    for (; i + Block <= samples; i += Block, sample += Block) {
        const uint8_t* const block = bytes + i;
        const __m512i heldBytes = _mm512_set1_epi8(static_cast<char>(held));
        // 128 samples at a step until one differs in a chosen probe.
        size_t same = 0;
        for (; same < Block; same += 128) {
            const __m512i a = _mm512_loadu_si512(block + same), b = _mm512_loadu_si512(block + same + 64);
            const __m512i any = _mm512_or_si512(_mm512_xor_si512(a, heldBytes), _mm512_xor_si512(b, heldBytes));
            if (_mm512_test_epi8_mask(any, mask) != 0) break;
        }
        if (same == Block) continue;
        __m512i before = heldBytes, changedAnywhere = zero;
        for (size_t v = 0; v < Vectors; ++v) {
            const __m512i now = _mm512_and_si512(_mm512_loadu_si512(block + 64 * v), mask);
            changed[v] = _mm512_xor_si512(now, _mm512_permutex2var_epi8(before, shiftIndex, now));
            changedAnywhere = _mm512_or_si512(changedAnywhere, changed[v]);
            before = now;
        }
        held = block[Block - 1] & static_cast<uint32_t>(mask_);
        uint32_t changedProbes = static_cast<uint32_t>(_mm512_reduce_or_epi32(changedAnywhere));
        changedProbes |= changedProbes >> 16;
        changedProbes |= changedProbes >> 8;
        const uint64_t base = sample * 100;
        for (uint32_t n = 0; n < probeCount; ++n) {
            if (((changedProbes >> probeBits[n]) & 1) == 0) continue;
            const __m512i probe = _mm512_set1_epi8(static_cast<char>(1u << probeBits[n]));
            size_t count = 0;
            for (uint32_t v = 0; v < Vectors; ++v) {
                // The mask is made twice: in halves for the count (a 32-bit target moves
                // a 64-bit mask to its registers in halves, and back only through memory,
                // a stall), and whole for the packing.
                const uint32_t low =
                    _mm256_test_epi8_mask(_mm512_castsi512_si256(changed[v]), _mm512_castsi512_si256(probe));
                const uint32_t high =
                    _mm256_test_epi8_mask(_mm512_extracti64x4_epi64(changed[v], 1), _mm512_castsi512_si256(probe));
                if ((low | high) == 0) continue;
                const __m512i packed =
                    _mm512_maskz_compress_epi8(_mm512_test_epi8_mask(changed[v], probe), sampleNumbers);
                const uint32_t found =
                    static_cast<uint32_t>(__builtin_popcount(low)) + static_cast<uint32_t>(__builtin_popcount(high));
                const __m512i first = _mm512_set1_epi32(static_cast<int>(v * 64 * 100));
                const __m512i sixteen = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed));
                _mm512_storeu_si512(offsets + count, _mm512_add_epi32(first, _mm512_mullo_epi32(sixteen, hundred)));
                if (found > 16) {
                    // More than sixteen changes in 64 samples: the rest from the packed bytes.
                    alignas(64) uint8_t packedNumbers[64];
                    _mm512_store_si512(packedNumbers, packed);
                    for (uint32_t j = 16; j < found; j += 16) {
                        const __m512i more =
                            _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(packedNumbers + j)));
                        _mm512_storeu_si512(offsets + count + j,
                                            _mm512_add_epi32(first, _mm512_mullo_epi32(more, hundred)));
                    }
                }
                count += found;
            }
            ProbeToggles(probeBits[n], base, offsets, count);
        }
    }
    held_ = held;
    sample_ = sample;
    return i;
}
#endif

// Other unit sizes (3, 5, 6, 7 bytes): one sample a step, read as one word.
size_t SampleChanges::ScanAnyUnit(const uint8_t* bytes, size_t samples) {
    for (size_t i = 0; i < samples; ++i) {
        uint64_t value = Load(bytes + i * unitSize_);
        if (value != held_) Change(value);
        ++sample_;
    }
    return samples;
}

bool SampleChanges::Take(const uint8_t* bytes, size_t count) {
    size_t at = 0;
    auto wanted = [&](size_t samples) {
        return last_ == UINT64_MAX ? samples
                                   : static_cast<size_t>(std::min<uint64_t>(samples, last_ - std::min(last_, sample_)));
    };
    if (carried_ > 0 || !started_) {
        // A sample split over two pieces, or the first sample: taken alone.
        while (carried_ < unitSize_ && at < count) carry_[carried_++] = bytes[at++];
        if (carried_ < unitSize_) return true;
        carried_ = 0;
        if (wanted(1) == 0) return false;
        uint64_t value = Load(carry_);
        if (!started_ || value != held_) Change(value);
        ++sample_;
    }
    size_t whole = (count - at) / unitSize_;
    size_t taken = wanted(whole);
    const uint8_t* data = bytes + at;
    switch (unitSize_) {
        case 1: {
            // Past sample 1 and the samples before the window, whole blocks go the quick way.
            size_t blocks = 0;
            if (started_ && sample_ >= 2 && sample_ > first_) {
#if defined(CAPTURE_WIDE_VECTORS)
                if (WideVectorsInUse()) blocks = ScanBlocksWide(data, taken);
                else
#endif
                    blocks = ScanBlocks(data, taken);
            }
            Scan<uint32_t, 1>(data + blocks, taken - blocks);
            break;
        }
        case 2: Scan<uint32_t, 2>(data, taken); break;
        case 4: Scan<uint32_t, 4>(data, taken); break;
        case 8: Scan<uint64_t, 8>(data, taken); break;
        default: ScanAnyUnit(data, taken); break;
    }
    if (taken < whole) return false;
    at += whole * unitSize_;
    while (at < count) carry_[carried_++] = bytes[at++];
    return true;
}

}  // namespace capture
