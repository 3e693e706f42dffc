#include "fuzzed_capture.h"

#include <array>

uint32_t FuzzedSampleRate(FuzzedInput& input) {
    switch (input.Byte() % 8) {
        case 0: return 0;
        case 1: return 0xFFFFFFFFu;
        case 2: return 1000000;
        case 3: return 2000000;
        case 4: return 10000000;
        case 5: return 100000000;
        case 6: return 9600;
        default: return input.Word32();
    }
}

uint64_t DrawFuzzedEdges(FuzzedInput& input, TestCapture& capture) {
    // Delay units in hundredths of a sample, by the high nibble of the first byte: sub-sample
    // steps, the bit and clock periods the decoders meet, and long idle gaps.
    static constexpr std::array<uint64_t, 16> Scale = {
        0, 1, 10, 100, 100, 100, 100, 100, 200, 500, 1000, 10000, 100 * 64, 100 * 1024, 100 * 65536, 100ull << 24};
    std::array<uint64_t, ChannelSlots> end{};  // each channel's length so far, hundredths
    uint64_t now = 0;
    uint64_t edges = 0;
    // Odd: the channels besides channel 0 end soon after their own last change, so that a
    // decoder meets channels that end before the capture does.
    const uint8_t ends = input.Byte();
    while (!input.Empty()) {
        const uint8_t control = input.Byte();
        const uint8_t amount = input.Byte();
        now += Scale[control >> 4] * amount;
        const uint32_t channel = control & 15u;
        TestRunStore& store = capture.Channel(channel);
        store.Extend(now - end[channel]);
        end[channel] = now;
        store.LevelTo(store.CurrentLevel() == Level::High ? Level::Low : Level::High);
        ++edges;
    }
    // A tail after the last change: every channel ends at the same sample unless ragged.
    const uint64_t last = now / 100 + 1000;
    for (uint32_t channel = 0; channel < ChannelSlots; ++channel) {
        const uint64_t until = channel != 0 && (ends & 1) != 0 ? end[channel] + 100 * (ends >> 1) : last * 100;
        capture.Channel(channel).Extend(until - end[channel]);
    }
    return edges;
}

ChannelId FuzzedChannel(FuzzedInput& input) {
    const uint8_t choice = input.Byte();
    if (choice < 0xF0) return ChannelId(0, choice % ChannelSlots);
    if (choice < 0xF8) return NoChannel;
    return ChannelId(0, ChannelSlots + choice % 8 * 1000);
}

void DrawBusyCapture(TestCapture& capture, uint64_t samples) {
    for (uint32_t channel = 0; channel < ChannelSlots; ++channel) {
        Waveform wave(capture.Channel(channel), Level::High);
        const uint64_t period = 3 + channel * 7;
        while (wave.Now() + period < samples) {
            wave.Hold(period);
            wave.Toggle();
        }
        wave.HoldUntil(samples);
    }
}
