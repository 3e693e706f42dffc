// What an import stored on a channel, as its initial level and its level changes in
// samples, and the same read straight from sample bytes: the two are compared by the
// import tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_set.h"

namespace host_test {

struct LevelChange {
    uint64_t at;
    bool level;
    bool operator==(const LevelChange& other) const { return at == other.at && level == other.level; }
};

struct ChannelLevels {
    bool initial = false;
    std::vector<LevelChange> changes;
    bool operator==(const ChannelLevels& other) const { return initial == other.initial && changes == other.changes; }
};

// A change stored between two samples is kept at sample UINT64_MAX, a mismatch.
ChannelLevels StoredLevels(capture::CaptureSet& capture, uint32_t channel);

// Bit `bit` of samples of `unitSize` little-endian bytes, from sample `from` on (its level
// is the initial one; changes keep their sample numbers).
ChannelLevels LevelsOfBit(const std::string& samples, uint32_t unitSize, uint32_t bit, size_t from = 0);

std::string FileBytes(const std::string& path);

}  // namespace host_test
