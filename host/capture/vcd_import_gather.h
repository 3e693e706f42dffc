// The VCD import's batch gathering: each channel's level changes in a batch collected as
// offsets and written with TogglesAt, sixteen changes a step where the wide forms are in
// use and one at a time otherwise. Private to vcd_import.cpp, with the sink it belongs to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "capture/vcd_import_sink.h"
#include "capture/wide_vectors.h"

namespace capture {
namespace {

#if defined(CAPTURE_WIDE_VECTORS)
static_assert(sizeof(VcdChange) == 16 && offsetof(VcdChange, channel) == 8 && offsetof(VcdChange, value) == 12,
              "the wide gather reads a change as four 32-bit words");

// The level changes of `count` changes by channel, sixteen changes a step: per channel,
// the lanes of its known values as a mask, their levels pulled out in order (a bit
// extract), a toggle wherever a level differs from the one before it (the channel's level
// before the step for the first), put back on the lanes (a bit deposit), and those lanes'
// offsets packed onto the channel's list. Offsets are the times' distance from
// `firstTime` in hundredths of samples of one time unit each, or taken from `offsets`.
// Each list may be written sixteen entries past what it keeps. Returns the changes taken:
// whole steps only.
CAPTURE_WIDE_TARGET size_t GatherWide(const VcdChange* changes, size_t count, const uint32_t* offsets,
                                      uint32_t firstTime, const uint32_t* channels, size_t channelCount,
                                      uint32_t* levels, uint32_t** lists, uint64_t& unknown, uint64_t& floating) {
    // Four changes fill a register. The times' low words and the channels are taken from
    // each pair of registers into lanes 0-7 and 8-15, then those of all sixteen changes
    // side by side; the values' words from each pair into half a register.
    const __m512i timesAndChannels = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 2, 6, 10, 14, 18, 22, 26, 30);
    const __m512i lowHalves = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i highHalves = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m512i valueWords = _mm512_setr_epi32(3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512i byte = _mm512_set1_epi32(0xFF), low = _mm512_set1_epi32('0'), unknownValue = _mm512_set1_epi32('x'),
                  floatingValue = _mm512_set1_epi32('z'), first = _mm512_set1_epi32(static_cast<int>(firstTime)),
                  hundred = _mm512_set1_epi32(100);
    size_t done = 0;
    uint32_t unknownCount = 0, floatingCount = 0;  // in 32 bits: a call takes one piece of a batch
    for (; done + 16 <= count; done += 16) {
        const VcdChange* const step = changes + done;
        const __m512i a = _mm512_loadu_si512(step), b = _mm512_loadu_si512(step + 4), c = _mm512_loadu_si512(step + 8),
                      d = _mm512_loadu_si512(step + 12);
        const __m512i ab = _mm512_permutex2var_epi32(a, timesAndChannels, b),
                      cd = _mm512_permutex2var_epi32(c, timesAndChannels, d);
        const __m512i channelLanes = _mm512_permutex2var_epi32(ab, highHalves, cd);
        const __m512i values =
            _mm512_and_si512(_mm512_mask_blend_epi32(0xFF00, _mm512_permutex2var_epi32(a, valueWords, b),
                                                     _mm512_permutex2var_epi32(c, valueWords, d)),
                             byte);
        const __m512i offsetLanes =
            offsets
                ? _mm512_loadu_si512(offsets + done)
                : _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_permutex2var_epi32(ab, lowHalves, cd), first), hundred);
        const uint32_t unknownLanes = _mm512_cmpeq_epi32_mask(values, unknownValue);
        const uint32_t highLanes = _mm512_cmpneq_epi32_mask(values, low);
        unknownCount += static_cast<uint32_t>(__builtin_popcount(unknownLanes));
        floatingCount += static_cast<uint32_t>(__builtin_popcount(_mm512_cmpeq_epi32_mask(values, floatingValue)));
        for (size_t k = 0; k < channelCount; ++k) {
            const uint32_t mine =
                _mm512_cmpeq_epi32_mask(channelLanes, _mm512_set1_epi32(static_cast<int>(channels[k]))) & ~unknownLanes;
            const uint32_t known = static_cast<uint32_t>(__builtin_popcount(mine));
            // Bit 0 the level before the step, bit i + 1 the level of the channel's i-th
            // change in it.
            const uint32_t sequence = (_pext_u32(highLanes, mine) << 1) | levels[k];
            // The deposit takes as many bits as the channel has lanes: the rest falls away.
            const uint32_t toggles = _pdep_u32(sequence ^ (sequence >> 1), mine);
            levels[k] = (sequence >> known) & 1;
            _mm512_storeu_si512(lists[k], _mm512_maskz_compress_epi32(static_cast<__mmask16>(toggles), offsetLanes));
            lists[k] += __builtin_popcount(toggles);
        }
    }
    unknown += unknownCount;
    floating += floatingCount;
    return done;
}
#endif

bool ImportSink::QuickValues(const VcdChange* changes, size_t count) {
    if (firstSampleOpen_ || count == 0) return false;
    const uint64_t firstSample = clock_.SampleAt(changes[0].time),
                   lastSample = clock_.SampleAt(changes[count - 1].time);
    // Offsets from the first sample's position in 32 bits.
    if (firstSample <= first_ || firstSample < 2 || lastSample > MaxCaptureSamples ||
        lastSample - firstSample > UINT32_MAX / 100)
        return false;
    std::array<bool, contract::ChannelCount> level{};
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        if (!writers[channel]) continue;
        if (!started_[channel]) return false;
        level[channel] = writers[channel]->CurrentLevel();
    }
    const uint64_t base = firstSample * 100;
    std::array<uint32_t*, contract::ChannelCount> next{};
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) next[channel] = quick_[channel].get();
    uint64_t unknown = 0, floating = 0;
    // Each change's offset from its time: directly where a time unit is a sample,
    // else once per time.
    const uint32_t firstTime = static_cast<uint32_t>(changes[0].time);
    auto unitOffset = [firstTime](uint64_t at) { return (static_cast<uint32_t>(at) - firstTime) * 100; };
    uint64_t time = changes[0].time;
    uint32_t offset = 0;
    auto scaledOffset = [&](uint64_t at) {
        if (at != time) {
            time = at;
            offset = static_cast<uint32_t>((clock_.SampleAt(at) - firstSample) * 100);
        }
        return offset;
    };
    // Without a branch on whether a change toggles: where values come at random, a
    // guess on it misses every other time. The offset is written either way (the
    // lists have room behind them) and kept only for a toggle.
    auto gather = [&](size_t from, auto offsetOf) {
        for (const VcdChange* change = changes + from; change != changes + count; ++change) {
            const char value = change->value;
            const uint32_t channel = change->channel;
            const bool unknownValue = value == 'x';
            const bool toggles = !unknownValue && (value != '0') != level[channel];
            unknown += unknownValue;
            floating += value == 'z';
            *next[channel] = offsetOf(change->time);
            next[channel] += toggles;
            level[channel] ^= toggles;
        }
    };
    size_t done = 0;
#if defined(CAPTURE_WIDE_VECTORS)
    if (WideVectorsInUse()) {
        const uint32_t* offsets = nullptr;
        if (!clock_.OneSamplePerUnit()) {
            for (size_t i = 0; i < count; ++i) offsets_[i] = scaledOffset(changes[i].time);
            offsets = offsets_.get();
        }
        std::array<uint32_t, contract::ChannelCount> channels{};
        std::array<uint32_t, contract::ChannelCount> levels{};
        std::array<uint32_t*, contract::ChannelCount> lists{};
        size_t used = 0;
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
            if (!writers[channel]) continue;
            channels[used] = channel;
            levels[used] = level[channel];
            lists[used++] = next[channel];
        }
        done = GatherWide(changes, count, offsets, firstTime, channels.data(), used, levels.data(), lists.data(),
                          unknown, floating);
        for (size_t k = 0; k < used; ++k) {
            level[channels[k]] = levels[k] != 0;
            next[channels[k]] = lists[k];
        }
    }
#endif
    if (clock_.OneSamplePerUnit()) gather(done, unitOffset);
    else gather(done, scaledOffset);
    std::array<uint32_t, contract::ChannelCount> toggles{};
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel)
        if (next[channel]) toggles[channel] = static_cast<uint32_t>(next[channel] - quick_[channel].get());
    result_.unknownValues += unknown;
    result_.floatingValues += floating;
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        if (toggles[channel] == 0) continue;
        writers[channel]->TogglesAt(base, quick_[channel].get(), toggles[channel]);
        result_.edges[channel] += toggles[channel];
    }
    return true;
}

}  // namespace
}  // namespace capture
