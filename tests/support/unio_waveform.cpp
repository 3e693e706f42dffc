/*
 * Draws UNI/O traffic as level changes and holds on one Waveform, each call starting where the
 * last one ended. Headers and bytes are built from slots, and the sample they return is read
 * before anything is drawn. Slots for ones and zeros set their own starting level, while idle and
 * double slots take the level the previous call left.
 */
#include "unio_waveform.h"

#include <algorithm>
#include <vector>

namespace {
Level Opposite(Level level) { return level == Level::High ? Level::Low : Level::High; }
}  // namespace

UnioWaveform::UnioWaveform(TestRunStore& store, uint32_t bitSamples, Level initial)
    : wave_(store, initial), bit_(bitSamples) {}

void UnioWaveform::High(uint64_t samples) {
    wave_.LevelTo(Level::High);
    wave_.Hold(samples);
}

void UnioWaveform::Low(uint64_t samples) {
    wave_.LevelTo(Level::Low);
    wave_.Hold(samples);
}

void UnioWaveform::Runs(std::initializer_list<std::pair<Level, uint64_t>> runs) {
    for (const auto& [level, samples] : runs) {
        wave_.LevelTo(level);
        wave_.Hold(samples);
    }
}

void UnioWaveform::Slot(UnioSlot slot) {
    // An odd period gives its spare sample to the second half: 25 splits into 12 and 13, so the
    // slot keeps its full length.
    const uint32_t half = bit_ / 2;
    switch (slot) {
        case UnioSlot::One:
        case UnioSlot::Zero:
            // This may add an edge at the slot boundary: a One ends high, so a second One must
            // first drop the line.
            wave_.LevelTo(slot == UnioSlot::One ? Level::Low : Level::High);
            wave_.Hold(half);
            wave_.Toggle();
            wave_.Hold(bit_ - half);
            break;
        case UnioSlot::Idle: wave_.Hold(bit_); break;
        case UnioSlot::Double: {
            // Both changes well inside the quarter-to-three-quarter window, far apart enough
            // not to be a glitch at the rates the tests use.
            const uint32_t first = half - bit_ / 6;
            const uint32_t second = half + bit_ / 6;
            wave_.Hold(first);
            wave_.Toggle();
            wave_.Hold(second - first);
            wave_.Toggle();
            wave_.Hold(bit_ - second);
            break;
        }
    }
}

void UnioWaveform::BitWithGlitch(uint32_t bit, uint32_t offset, uint32_t width) {
    const uint32_t half = bit_ / 2;
    const Level first = bit ? Level::Low : Level::High;
    // Cut the slot at every level change and draw each piece with its level.
    std::vector<uint32_t> cuts{0, half, offset, offset + width, bit_};
    std::sort(cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const uint32_t from = cuts[i];
        // A pulse reaching past the slot is clipped to it, and equal cuts give empty pieces that
        // are skipped, so a width of 0 draws no pulse.
        const uint32_t to = std::min(cuts[i + 1], bit_);
        if (to <= from) continue;
        Level level = from < half ? first : Opposite(first);
        if (from >= offset && from < offset + width) level = Opposite(level);
        wave_.LevelTo(level);
        wave_.Hold(to - from);
    }
}

// Unlike BitWithGlitch, a width of 0 still leaves two zero-length words at this position once the
// store has words.
void UnioWaveform::Glitch(uint32_t width) {
    const Level level = wave_.CurrentLevel();
    wave_.LevelTo(Opposite(level));
    wave_.Hold(width);
    wave_.LevelTo(level);
}

uint64_t UnioWaveform::Header(uint32_t lowSamples, UnioSlot mak, UnioSlot noSak) {
    // Raising the line first makes the low pulse start with a falling edge. The first bit of 0x55
    // is a 0, which starts high, so the pulse lasts exactly lowSamples.
    wave_.LevelTo(Level::High);
    const uint64_t start = Now();
    Low(lowSamples);
    for (int bit = 7; bit >= 0; --bit) Bit((0x55u >> bit) & 1u);
    Slot(mak);
    Slot(noSak);
    return start;
}

// badBit counts as in the value, not in drawing order: 4 is the fourth slot drawn, 72 samples in
// at a period of 24. -1 matches no bit.
void UnioWaveform::DataBits(uint8_t value, int badBit, UnioSlot badSlot) {
    for (int bit = 7; bit >= 0; --bit) {
        if (bit == badBit) {
            Slot(badSlot);
        } else {
            Bit((value >> bit) & 1u);
        }
    }
}

uint64_t UnioWaveform::Byte(uint8_t value, UnioSlot mak, UnioSlot sak, int badBit, UnioSlot badSlot) {
    const uint64_t start = Now();
    DataBits(value, badBit, badSlot);
    Slot(mak);
    Slot(sak);
    return start;
}

uint64_t UnioWaveform::ByteWithLateMak(uint8_t value, uint32_t lateSamples, UnioSlot sak) {
    const uint64_t start = Now();
    DataBits(value, -1, UnioSlot::Idle);
    Low(lateSamples);
    // The high part lasts half a bit after the late edge, so the SAK slot is timed from that edge
    // and not from the start of the byte.
    High(bit_ / 2);
    Slot(sak);
    return start;
}
