/*
 * Copies an array of one-word channel objects into plain structs, keeping the input order; a null
 * array gives an empty vector.
 */
#include "contract/sim_channels.h"

#include "contract/block_access.h"

namespace contract {

std::vector<SimulatedChannel> ReadSimulatedChannels(void* const* channelArray, uint32_t count) {
    std::vector<SimulatedChannel> channels;
    if (!channelArray) return channels;
    for (uint32_t i = 0; i < count; ++i) {
        const void* block = channelArray[i];  // the object's one word
        SimulatedChannel simulated;
        if (block) {
            if (const void* record = ReadAddress(block, sim_channel_block::ChannelRecordAddress)) {
                simulated.channel.deviceId = ReadField<uint64_t>(record, 0);
                simulated.channel.channelIndex = ReadWord(record, 8);
            }
            simulated.sampleRate = ReadWord(block, sim_channel_block::SampleRate);
            simulated.store = static_cast<const RunStoreHeader*>(ReadAddress(block, sim_channel_block::StoreHeader));
        }
        // Pushed for a null block too, with the struct's default values, so that entry i of the
        // result still stands for channelArray[i].
        channels.push_back(simulated);
    }
    return channels;
}

}  // namespace contract
