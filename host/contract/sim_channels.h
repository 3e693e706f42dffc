// The simulated channels GenerateSimulation hands over: an array of one-word SimChannel
// objects, each the address of its SimChannelBlock.
#pragma once

#include <cstdint>
#include <vector>

#include "contract/contract_layout.h"

namespace contract {

struct SimulatedChannel {
    ChannelRecord channel{NoChannelDevice, NoChannelIndex, 0};
    uint32_t sampleRate = 0;
    const RunStoreHeader* store = nullptr;  // null when the block has none
};

std::vector<SimulatedChannel> ReadSimulatedChannels(void* const* channelArray, uint32_t count);

}  // namespace contract
