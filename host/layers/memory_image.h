// The target memory as a session leaves it: every byte that an access showed, the last
// access winning, with how each byte was learned (read, written, programmed). Reads that
// saw one byte with two values (with no write between them) are kept as conflicts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layers/memory_traffic.h"

namespace layers {

class MemoryImage {
public:
    struct Run {
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
    };
    struct Range {
        uint64_t first = 0;  // inclusive
        uint64_t last = 0;
        MemoryUse use = MemoryUse::Read;
    };
    struct Conflict {
        std::string space;
        uint64_t address = 0;  // of the access that saw the new values
        std::vector<uint8_t> before, after;
        uint64_t beforeSample = 0, afterSample = 0;
    };
    // Conflicts kept in full; the others are only counted.
    static constexpr size_t KeptConflicts = 64;

    void Take(const MemoryTransfer& transfer);

    // The spaces in the order their first byte came.
    const std::vector<std::string>& Spaces() const { return order_; }
    // Runs of adjacent known bytes, by address.
    std::vector<Run> Runs(const std::string& space) const;
    // Runs of adjacent bytes learned the same way, by address.
    std::vector<Range> Ranges(const std::string& space) const;
    // Reads bytes; false when one of them is not known.
    bool Read(const std::string& space, uint64_t address, size_t count, std::vector<uint8_t>& bytes) const;
    // How the byte at address was learned; false when it is not known.
    bool UseOf(const std::string& space, uint64_t address, MemoryUse& use) const;
    uint64_t ByteCount() const;

    const std::vector<Conflict>& Conflicts() const { return conflicts_; }
    uint64_t ConflictCount() const { return conflictCount_; }

private:
    static constexpr uint64_t PageBytes = 4096;
    struct Page {
        std::array<uint8_t, PageBytes> value{};
        std::array<uint8_t, PageBytes> use{};  // 0: not known, else a MemoryUse
        std::array<uint64_t, PageBytes> sample{};
    };
    using Pages = std::map<uint64_t, Page>;  // by address / PageBytes

    template <typename Step>
    void Walk(const Pages& pages, Step step) const;

    std::map<std::string, Pages> spaces_;
    std::vector<std::string> order_;
    std::vector<Conflict> conflicts_;
    uint64_t conflictCount_ = 0;
};

const char* MemoryUseName(MemoryUse use);  // "read", "written", "programmed"

}  // namespace layers
