#include "import_levels.h"

#include <fstream>
#include <iterator>

#include "contract/run_store_view.h"

namespace host_test {

ChannelLevels StoredLevels(capture::CaptureSet& capture, uint32_t channel) {
    const contract::RunStoreSnapshot store = contract::SnapshotOf(capture.Info(), channel);
    ChannelLevels result;
    result.initial = contract::InitialLevel(store);
    // An import puts every change at a whole sample: one between samples is kept as a
    // sample number no capture has, so that it never compares equal.
    contract::ForEachLevelChange(store, [&](uint64_t at, bool level) {
        result.changes.push_back({at % 100 == 0 ? at / 100 : UINT64_MAX, level});
    });
    return result;
}

ChannelLevels LevelsOfBit(const std::string& samples, uint32_t unitSize, uint32_t bit, size_t from) {
    auto level = [&](size_t sample) {
        return (static_cast<uint8_t>(samples[sample * unitSize + bit / 8]) >> (bit % 8)) & 1;
    };
    ChannelLevels channel;
    size_t count = samples.size() / unitSize;
    if (from >= count) return channel;
    channel.initial = level(from);
    bool now = channel.initial;
    for (size_t i = from + 1; i < count; ++i) {
        if (level(i) != now) channel.changes.push_back({i, !now});
        now = level(i);
    }
    return channel;
}

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace host_test
