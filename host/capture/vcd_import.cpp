#include "capture/vcd_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

#include "capture/sample_clock.h"
#include "capture/sigrok_rate.h"
#include "capture/vcd_reader.h"
#include "capture/wide_vectors.h"

namespace capture {
namespace {

constexpr uint64_t LargeSampleCount = 10000000000ull;  // past this, say that a lower rate would do

constexpr size_t ListedPathLimit = 200;  // characters of a path in lists and messages

std::string SignalList(const VcdReader& reader) {
    std::vector<std::string> bits, vectors;
    for (const VcdSignal& signal : reader.Signals()) {
        if (signal.kind != VcdValueKind::Bits) continue;
        std::vector<std::string>& list = signal.width == 1 ? bits : vectors;
        if (list.size() <= 11) list.push_back(reader.ShortPath(signal, ListedPathLimit));
        else list.emplace_back();  // counted, not shown
    }
    std::string text = "one-bit signals: " + (bits.empty() ? std::string("(none)") : NameList(bits));
    if (!vectors.empty()) text += "; vectors (choose a bit as name[N]): " + NameList(vectors);
    return text;
}

std::string Ambiguous(const VcdReader& reader, const std::string& name, const std::vector<uint32_t>& matches) {
    std::string text = "signal name '" + name + "' is ambiguous; use one of:";
    size_t shown = 0;
    for (uint32_t i : matches) {
        if (shown++ == 10) return text + " and " + std::to_string(matches.size() - 10) + " more";
        text.append(1, ' ').append(reader.ShortPath(reader.Signals()[i], ListedPathLimit));
    }
    return text;
}

// Signals by full path, else by short name where that is unique.
std::vector<uint32_t> Matches(const VcdReader& reader, const std::string& name) {
    const std::vector<VcdSignal>& signals = reader.Signals();
    std::vector<uint32_t> matches;
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (reader.MatchPath(signals[i], name) == VcdPathMatch::Whole) return {i};
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (signals[i].name == name) matches.push_back(i);
    if (!matches.empty() || name.find('.') == std::string::npos) return matches;
    // The end of a dotted path, such as eeprom.scio for tb.eeprom.scio.
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (reader.MatchPath(signals[i], name) == VcdPathMatch::Tail) matches.push_back(i);
    return matches;
}

std::string WidthError(const VcdReader& reader, const VcdSignal& signal) {
    if (signal.kind != VcdValueKind::Bits)
        return "signal '" + reader.ShortPath(signal, ListedPathLimit) + "' is a " + signal.type +
               ", not a one-bit signal";
    int64_t example = signal.hasRange ? signal.lsb : 0;
    return "signal '" + reader.ShortPath(signal, ListedPathLimit) + "' is " + std::to_string(signal.width) +
           " bits wide; choose one bit, e.g. " + signal.name + "[" + std::to_string(example) + "]";
}

// Finds the one bit a name chooses: a one-bit signal, or name[N] of a vector.
bool FindTap(const VcdReader& reader, const std::string& name, VcdTap& tap, std::string& error) {
    const std::vector<VcdSignal>& signals = reader.Signals();
    std::vector<uint32_t> matches = Matches(reader, name);
    if (matches.size() > 1) {
        error = Ambiguous(reader, name, matches);
        return false;
    }
    if (matches.size() == 1) {
        const VcdSignal& signal = signals[matches[0]];
        if (signal.width != 1 || signal.kind != VcdValueKind::Bits) {
            error = WidthError(reader, signal);
            return false;
        }
        tap.signal = matches[0];
        tap.bitOffset = 0;
        return true;
    }
    size_t open = name.rfind('[');
    if (open != std::string::npos && open > 0 && name.back() == ']') {
        std::string index = name.substr(open + 1, name.size() - open - 2);
        bool negative = !index.empty() && index[0] == '-';
        std::string digits = negative ? index.substr(1) : index;
        if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos) {
            int64_t bit = std::stoll(digits) * (negative ? -1 : 1);
            std::vector<uint32_t> vectors = Matches(reader, name.substr(0, open));
            if (vectors.size() > 1) {
                error = Ambiguous(reader, name.substr(0, open), vectors);
                return false;
            }
            if (vectors.size() == 1) {
                const VcdSignal& signal = signals[vectors[0]];
                if (signal.kind != VcdValueKind::Bits) {
                    error = WidthError(reader, signal);
                    return false;
                }
                int64_t msb = signal.hasRange ? signal.msb : signal.width - 1;
                int64_t lsb = signal.hasRange ? signal.lsb : 0;
                bool inside = msb >= lsb ? (bit >= lsb && bit <= msb) : (bit >= msb && bit <= lsb);
                if (!inside) {
                    error = "signal '" + reader.ShortPath(signal, ListedPathLimit) + "' has bits " +
                            std::to_string(msb) + " to " + std::to_string(lsb) + "; there is no bit " +
                            std::to_string(bit);
                    return false;
                }
                // Inside the range: the offset is below the width, so the unsigned
                // difference is exact.
                tap.signal = vectors[0];
                tap.bitOffset =
                    static_cast<uint32_t>(msb >= lsb ? static_cast<uint64_t>(bit) - static_cast<uint64_t>(lsb)
                                                     : static_cast<uint64_t>(lsb) - static_cast<uint64_t>(bit));
                return true;
            }
        }
    }
    error = "no signal '" + name + "'; " + SignalList(reader);
    return false;
}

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

// Writes the tapped values into the channels' run stores as they stream by.
class ImportSink final : public VcdChangeSink {
public:
    // holdFirstSample: the changes of sample 1 wait until it is known whether sample 0 is
    // a capture-start artifact (every channel Low there only).
    ImportSink(CaptureImport& result, const SampleClock& clock, uint64_t first, bool holdFirstSample)
        : result_(result), clock_(clock), first_(first), firstSampleOpen_(holdFirstSample && first == 0) {}

    std::array<RunStoreWriter*, contract::ChannelCount> writers{};
    bool tooLong = false;
    uint64_t runWordLimit = DefaultRunWordLimit;
    bool tooManyWords = false;
    uint64_t RunWords() const {
        uint64_t words = 0;
        for (const RunStoreWriter* writer : writers)
            if (writer) words += writer->Header().runCount;
        return words;
    }

    void Value(uint64_t time, uint32_t channel, char value) override {
        Placement placed = placed_;
        Take(time, channel, value, placed);
        placed_ = placed;
    }
    void Values(const VcdChange* changes, size_t count) override {
        for (size_t at = 0; at < count;) {
            const size_t piece = std::min(count - at, QuickChanges);
            if (!QuickValues(changes + at, piece)) {
                // The placement in a local: kept in registers or written back whole, never
                // read back from halves just stored (a stall on x86).
                Placement placed = placed_;
                for (const VcdChange* change = changes + at; change != changes + at + piece; ++change)
                    Take(change->time, change->channel, change->value, placed);
                placed_ = placed;
            }
            at += piece;
        }
        if (RunWords() > runWordLimit) {
            tooManyWords = true;
            stopAfterTime = 0;  // the reader stops at its next timestamp
        }
    }
    // At the end of the data (the capture ends before `end`): settles sample 1's changes.
    // True when sample 0 was given the levels of sample 1.
    bool Finish(uint64_t end) {
        if (holding_) SettleFirstSample(end >= 2);
        return firstSampleTaken_;
    }

private:
    // Where a time's changes go, worked out once per time and only when a level changes.
    struct Placement {
        uint64_t time = 0, position = 0;
        bool known = false, pastEnd = false, inWindow = false;
    };

    static constexpr size_t QuickChanges = 1024;

    // Changes that all fall inside the window, past sample 1 and within a capture's
    // length, with every channel's first value seen: each channel's level changes are
    // gathered by position and written with TogglesAt. The same stores as Take gives.
    // False (nothing done) where that does not hold.
    bool QuickValues(const VcdChange* changes, size_t count) {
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

    void Take(uint64_t time, uint32_t channel, char value, Placement& placed) {
        if (value == 'x') {
            ++result_.unknownValues;
            return;
        }
        if (value == 'z') ++result_.floatingValues;
        bool high = value != '0';
        RunStoreWriter& writer = *writers[channel];
        if (!started_[channel]) {
            started_[channel] = true;  // the first value is the level from the start
            writer.LevelTo(high);
            return;
        }
        if (high == writer.CurrentLevel()) return;
        if (!placed.known || time != placed.time) {
            uint64_t sample = clock_.SampleAt(time);
            placed = {time, sample * 100, true, sample > MaxCaptureSamples, sample > first_};
        }
        if (firstSampleOpen_ && HoldsFirstSample(placed.position, channel, high)) return;
        if (placed.pastEnd) {
            tooLong = true;
            return;
        }
        // Before the window the store stays empty and only takes the level.
        if (placed.inWindow) {
            writer.ExtendTo(placed.position);
            ++result_.edges[channel];
        }
        writer.LevelTo(high);
    }

    // Changes up to the first one after sample 1. At sample 1, with every channel given a
    // Low level by then, a change only counts a toggle: the stores are still empty, so a level
    // taken now is their level from the start. True when the change was taken so.
    bool HoldsFirstSample(uint64_t position, uint32_t channel, bool high) {
        if (position == 0) return false;  // still in sample 0
        if (position == 100) {
            if (!holding_) {
                for (uint32_t c = 0; c < contract::ChannelCount; ++c)
                    if (writers[c] && (!started_[c] || writers[c]->CurrentLevel())) {
                        firstSampleOpen_ = false;
                        return false;
                    }
                holding_ = true;
            }
            ++toggles_[channel];
            writers[channel]->LevelTo(high);
            return true;
        }
        firstSampleOpen_ = false;
        if (holding_) SettleFirstSample(true);
        return false;
    }
    // Sample 0 takes the levels of sample 1 when sample 1 is in the capture and some level
    // there is not Low; else the held toggles are written at sample 1 as they came.
    void SettleFirstSample(bool sampleOneInCapture) {
        holding_ = false;
        firstSampleOpen_ = false;
        bool differs = false;
        for (uint32_t c = 0; c < contract::ChannelCount; ++c)
            differs = differs || (writers[c] && writers[c]->CurrentLevel());
        if (differs && sampleOneInCapture) {
            firstSampleTaken_ = true;
            return;
        }
        for (uint32_t c = 0; c < contract::ChannelCount; ++c) {
            if (!toggles_[c]) continue;
            RunStoreWriter& writer = *writers[c];
            bool level = writer.CurrentLevel() != (toggles_[c] % 2 == 1);  // the level of sample 0
            writer.LevelTo(level);
            writer.ExtendTo(100);
            for (uint64_t n = 0; n < toggles_[c]; ++n) writer.LevelTo(level = !level);
            result_.edges[c] += toggles_[c];
        }
    }

    CaptureImport& result_;
    const SampleClock& clock_;
    uint64_t first_;
    Placement placed_;
    std::array<bool, contract::ChannelCount> started_{};
    bool firstSampleOpen_;           // no change after sample 0 seen yet
    bool holding_ = false;           // sample 1's changes held
    bool firstSampleTaken_ = false;  // sample 0 was given the levels of sample 1
    std::array<uint64_t, contract::ChannelCount> toggles_{};
    // QuickValues' level changes by channel, as offsets from its first position.
    std::array<std::unique_ptr<uint32_t[]>, contract::ChannelCount> quick_;
    // Room behind a list for the offsets written and not kept (sixteen at a wide step).
    static constexpr size_t QuickSlack = 16;
    std::unique_ptr<uint32_t[]> offsets_;  // the wide gather's offsets where a unit is not a sample

public:
    void PrepareQuick() {
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel)
            if (writers[channel]) quick_[channel].reset(new uint32_t[QuickChanges + QuickSlack]);
        offsets_.reset(new uint32_t[QuickChanges]);
    }
};

// The last time whose sample is not past `last` (sample numbers grow with time).
uint64_t LastTimeAtOrBefore(const SampleClock& clock, uint64_t last) {
    uint64_t low = 0, high = UINT64_MAX;
    if (clock.SampleAt(0) > last) return 0;
    while (low < high) {
        uint64_t middle = low + (high - low) / 2 + 1;
        if (clock.SampleAt(middle) <= last) low = middle;
        else high = middle - 1;
    }
    return low;
}

// The rate of a capture whose timescale is finer than a rate can be (100 ps and below).
constexpr uint32_t FineTimescaleRate = 1000000000;

// Time units in one second, times the multiplier (10^-exponent).
uint64_t PerSecond(const VcdTimescale& unit) {
    uint64_t perSecond = 1;
    for (int e = unit.exponent; e < 0; ++e) perSecond *= 10;
    return perSecond;
}

// "Acquisition with 6/8 channels at 4 MHz", as sigrok-cli writes it: the rate, or 0.
uint64_t AcquisitionRate(const std::vector<std::string>& comments) {
    for (const std::string& comment : comments) {
        if (comment.rfind("Acquisition with ", 0) != 0) continue;
        size_t at = comment.find(" channels at ");
        if (at == std::string::npos) continue;
        SigrokRate rate = ReadSigrokRate(comment.substr(at + 13));
        if (rate.valid && rate.hertz > 0 && rate.hertz <= 0xFFFFFFFFull) return rate.hertz;
    }
    return 0;
}

CaptureImport Failed(CaptureImport& result, const std::string& error) {
    result.error = error;
    result.capture.reset();
    return std::move(result);
}

// What the header settles before any value is read: the signals listed, the taps and the
// channels they feed, the rate and the window. False with result.error set when the file
// cannot be imported so.
bool PlanVcd(const VcdReader& reader, const std::string& fileName, const ImportOptions& options, CaptureImport& result,
             std::vector<VcdTap>& taps) {
    result.format = "VCD";
    const std::vector<VcdSignal>& signals = reader.Signals();
    for (const VcdSignal& signal : signals)
        result.signals.push_back(reader.ShortPath(signal, ListedPathLimit) + " (" + signal.type + " " +
                                 std::to_string(signal.width) + ")");
    const VcdTimescale unit = reader.Timescale();  // 1 s when the file gives none
    auto fail = [&](const std::string& error) {
        result.error = error;
        return false;
    };

    // The --map choices first; every one-bit signal that no --map names then takes the
    // next channel left, in file order.
    std::array<bool, contract::ChannelCount> channelTaken{};
    std::vector<bool> mapped(signals.size(), false);
    for (const SignalMapping& mapping : options.mappings) {
        VcdTap tap;
        std::string error;
        if (!FindTap(reader, mapping.signal, tap, error)) return fail(fileName + ": " + error);
        if (mapping.channel >= contract::ChannelCount || channelTaken[mapping.channel])
            return fail(fileName + ": channel " + std::to_string(mapping.channel) +
                        (mapping.channel >= contract::ChannelCount ? " does not exist (0 to 15)" : " is mapped twice"));
        channelTaken[mapping.channel] = true;
        mapped[tap.signal] = true;
        tap.channel = mapping.channel;
        taps.push_back(tap);
        std::string name = reader.PathOf(signals[tap.signal]);
        if (signals[tap.signal].width > 1) name += mapping.signal.substr(mapping.signal.rfind('['));
        result.channelNames.emplace_back(mapping.channel, name);
    }
    std::vector<std::string> placed, left;
    uint64_t oneBitSignals = 0;
    uint32_t next = 0;
    for (uint32_t i = 0; i < signals.size(); ++i) {
        if (signals[i].width != 1 || signals[i].kind != VcdValueKind::Bits) continue;
        ++oneBitSignals;
        if (mapped[i]) continue;
        while (next < contract::ChannelCount && channelTaken[next]) ++next;
        if (next == contract::ChannelCount) {
            // Named in a note: the first few, the rest only counted.
            if (left.size() <= 11) left.push_back(reader.ShortPath(signals[i], ListedPathLimit));
            else left.emplace_back();
            continue;
        }
        channelTaken[next] = true;
        taps.push_back({i, 0, next});
        result.channelNames.emplace_back(next, reader.PathOf(signals[i]));
        if (!options.mappings.empty())
            placed.push_back(reader.ShortPath(signals[i], ListedPathLimit) + " on " + std::to_string(next));
        ++next;
    }
    std::sort(result.channelNames.begin(), result.channelNames.end());
    if (!placed.empty())
        result.notes.push_back(
            fileName +
            ": the one-bit signals no --map names take the channels left, in file order: " + NameList(placed));
    if (!left.empty())
        result.notes.push_back(fileName + ": the file has " + std::to_string(oneBitSignals) +
                               " one-bit signals; no channel is left for " + NameList(left) +
                               " (choose others with --map)");

    // The sample rate: given, the acquisition rate sigrok-cli writes in its comment, or
    // one sample per timescale unit.
    uint64_t acquisitionRate = AcquisitionRate(reader.Comments());
    if (acquisitionRate != 0 && unit.multiplier * acquisitionRate == PerSecond(unit)) acquisitionRate = 0;  // the same
    if (options.sampleRate != 0) {
        result.sampleRate = options.sampleRate;
        result.rateNote =
            "sample rate " + std::to_string(options.sampleRate) + " Hz (--rate), timescale " + unit.Text();
    } else if (acquisitionRate != 0) {
        result.sampleRate = static_cast<uint32_t>(acquisitionRate);
        result.rateNote = "sample rate " + std::to_string(acquisitionRate) + " Hz (" + RateText(acquisitionRate) +
                          ", the acquisition rate in the file's comment), timescale " + unit.Text();
        result.notes.push_back(fileName + ": the file's comment gives the acquisition rate " +
                               RateText(acquisitionRate) + ", used instead of one sample per timescale unit (" +
                               unit.Text() + "); --rate sets another");
    } else if (PerSecond(unit) < unit.multiplier) {
        // 10 s or 100 s: below the 1 Hz a rate is at least, so 1 Hz, each unit that many
        // samples; times stay exact.
        result.sampleRate = 1;
        result.rateNote = "sample rate 1 Hz: " + std::to_string(unit.multiplier) + " samples per timescale unit (" +
                          unit.Text() + "); --rate sets another";
        result.notes.push_back(fileName + ": timescale " + unit.Text() + " is a rate below 1 Hz; read at 1 Hz, " +
                               std::to_string(unit.multiplier) + " samples per unit; --rate sets another");
    } else if (PerSecond(unit) / unit.multiplier > 0xFFFFFFFFull) {
        // 100 ps and finer: above the 4294967295 Hz a capture can have, so 1 GHz, a sample
        // of 1 ns, a whole number of units.
        result.sampleRate = FineTimescaleRate;
        result.rateNote = "sample rate " + std::to_string(FineTimescaleRate) + " Hz (" + RateText(FineTimescaleRate) +
                          "), timescale " + unit.Text() + " (" + RateText(PerSecond(unit) / unit.multiplier) +
                          "); --rate sets another";
        result.notes.push_back(fileName + ": timescale " + unit.Text() + " is " +
                               RateText(PerSecond(unit) / unit.multiplier) +
                               ", above the 4294967295 Hz a capture can have; read at " + RateText(FineTimescaleRate) +
                               ", so changes less than 1 ns apart fall in one sample; --rate sets another");
    } else {
        result.sampleRate = static_cast<uint32_t>(PerSecond(unit) / unit.multiplier);
        result.rateNote = "sample rate " + std::to_string(result.sampleRate) + " Hz: one sample per timescale unit (" +
                          unit.Text() + "); --rate sets another";
    }
    if (options.window.First(result.sampleRate) >= options.window.Last(result.sampleRate))
        return fail(fileName + ": --from must come before --to");
    return true;
}

}  // namespace

CaptureImport ReadVcdSignals(std::istream& input, const std::string& fileName, const ImportOptions& options) {
    CaptureImport result;
    result.format = "VCD";
    VcdReader reader(input, fileName);
    std::vector<VcdTap> taps;
    if (!reader.ReadHeader()) result.error = reader.Error();
    else PlanVcd(reader, fileName, options, result, taps);
    result.bytesRead = reader.BytesRead();  // the header and at most one buffer behind it
    return result;
}

CaptureImport ImportVcd(std::istream& input, const std::string& fileName, const ImportOptions& options) {
    CaptureImport result;
    result.format = "VCD";
    VcdReader reader(input, fileName);
    if (options.progress) reader.SetProgress([&](uint64_t done) { options.progress(done, options.fileBytes); });
    if (!reader.ReadHeader()) return Failed(result, reader.Error());
    std::vector<VcdTap> taps;
    if (!PlanVcd(reader, fileName, options, result, taps)) return Failed(result, result.error);
    const std::vector<VcdSignal>& signals = reader.Signals();
    const VcdTimescale unit = reader.Timescale();
    SampleClock clock(unit.multiplier, unit.exponent, result.sampleRate);
    uint64_t first = options.window.First(result.sampleRate), last = options.window.Last(result.sampleRate);
    result.firstSample = first;
    result.capture = std::make_unique<CaptureSet>(result.sampleRate);
    ImportSink sink(result, clock, first, !options.keepFirstSample);
    sink.runWordLimit = options.runWordLimit;
    if (last != UINT64_MAX) sink.stopAfterTime = LastTimeAtOrBefore(clock, last);
    for (const VcdTap& tap : taps) sink.writers[tap.channel] = &result.capture->Writer(tap.channel);
    sink.PrepareQuick();

    bool read = reader.ReadBody(taps, sink);
    result.bytesRead = reader.BytesRead();
    result.skippedValues = reader.SkippedValues();
    if (!read) return Failed(result, reader.Error());
    if (!reader.SawTime() && !signals.empty())
        result.warnings.push_back(fileName + ": no timestamp; the capture is empty");
    uint64_t end = reader.StoppedEarly() ? last : std::min(last, clock.SampleAt(reader.LastTime()));
    if (sink.tooManyWords)
        return Failed(result, fileName + ": " +
                                  RunWordsNeeded(sink.RunWords(), reader.BytesTaken(),
                                                 std::max(options.fileBytes, reader.BytesRead())));
    if (sink.tooLong || end > MaxCaptureSamples) {
        // A lower rate helps only while the file's last time, in seconds, fits 10^13 samples
        // at some rate of 1 Hz or more.
        long double seconds =
            static_cast<long double>(reader.LastTime()) * unit.multiplier * std::pow(10.0L, unit.exponent);
        long double highest = seconds > 0 ? static_cast<long double>(MaxCaptureSamples) / seconds : 0;
        std::string span = "timescale " + unit.Text() + " at " + std::to_string(result.sampleRate) + " Hz";
        if (highest >= 1)
            return Failed(result, fileName + ": " + span +
                                      " gives more samples than a capture can hold; give a lower --rate (" +
                                      std::to_string(static_cast<uint64_t>(highest)) + " Hz or less)");
        return Failed(result,
                      fileName + ": its times reach " + std::to_string(reader.LastTime()) + " x " + unit.Text() +
                          ", longer than a capture can span at any rate (10^13 samples); import a window with --to");
    }
    if (first > 0 && first >= end)
        return Failed(result, fileName + ": --from " + std::to_string(first) +
                                  " is past the end of the capture (sample " + std::to_string(end) + ")");
    result.endSample = end;
    if (sink.Finish(end)) result.notes.push_back(FirstSampleNote(fileName));
    if (end > LargeSampleCount)
        result.warnings.push_back(fileName + ": the capture spans " + std::to_string(end) + " samples at " +
                                  std::to_string(result.sampleRate) + " Hz; a lower --rate would do for slow buses");
    if (reader.SawTime() && reader.FirstTime() > 0 && first == 0)
        result.warnings.push_back(fileName + ": the file starts at time " + std::to_string(reader.FirstTime()) +
                                  "; sample numbers keep the file's times");
    for (RunStoreWriter* writer : sink.writers)
        if (writer) writer->ExtendTo(end * 100);
    result.capture->PadChannelZeroTo(end * 100);
    return result;
}

CaptureImport ImportVcd(std::istream& input, const std::string& fileName, uint32_t sampleRate,
                        const std::vector<SignalMapping>& mappings) {
    ImportOptions options;
    options.sampleRate = sampleRate;
    options.mappings = mappings;
    return ImportVcd(input, fileName, options);
}

}  // namespace capture
