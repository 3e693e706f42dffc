// A test-side reader of sigrok session files as logic analyzers write them: the metadata's
// rate and probe names and the raw sample bytes, read with a walk of the zip's central
// directory and zlib. Independent of the host's importer, so that the two can check each
// other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

struct SessionSamples {
    uint64_t sampleRate = 0;
    uint32_t unitSize = 1;
    std::vector<std::string> probes;  // probe n (from 1) at index n - 1: bit n - 1 of a sample
    std::vector<uint8_t> bytes;       // unitSize bytes a sample, little-endian

    uint64_t SampleCount() const { return bytes.size() / unitSize; }
    int Bit(uint64_t sample, uint32_t bit) const { return (bytes[sample * unitSize + bit / 8] >> (bit % 8)) & 1; }
    // Bit of the probe of this name; -1 when there is none.
    int ProbeBit(const std::string& name) const;
};

// Empty on success, else what went wrong.
std::string ReadSessionSamples(const std::string& path, SessionSamples& session);

}  // namespace host_test
