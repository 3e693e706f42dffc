#include "pulse_simulator.h"

uint32_t PulseSimulator::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels,
                                            const ChannelId& channel) {
    if (!isSetUp_) {
        channel_.Attach(channel);
        channel_.SetSimRate(sampleRate);
        channel_.SetInitialLevel(0);
        isSetUp_ = true;
    }
    while (channel_.Position() < static_cast<int64_t>(newestSample)) {
        const int64_t before = channel_.Position();
        channel_.LevelTo(1);
        channel_.Hold(1 + pulses_ * 7 % 40);
        channel_.LevelTo(0);
        channel_.Hold(3 + pulses_ % 7);
        ++pulses_;
        // A channel that could not grow (out of memory) would otherwise loop forever.
        if (channel_.Position() <= before) break;
    }
    if (channels != nullptr) *channels = &channel_;
    const SimChannelBlock* block = channel_.Block();
    return block != nullptr && block->channel != nullptr ? 1u : 0u;
}
