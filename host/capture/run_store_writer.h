// The host's writer of one captured channel's run store: 16384-word chunks with their
// chunk table and a position index entry every 32 words, runs of one level merged, a
// zero-length word for a level change that takes no time. The writer owns every array.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "contract/contract_layout.h"

namespace capture {

class RunStoreWriter {
public:
    RunStoreWriter();
    RunStoreWriter(const RunStoreWriter&) = delete;
    RunStoreWriter& operator=(const RunStoreWriter&) = delete;

    // Extends the current level by a length in hundredths of a sample.
    void Extend(uint64_t hundredths);
    // Extends the current level up to a position (nothing when already there).
    void ExtendTo(uint64_t position);
    // Changes the current level; no time passes.
    void LevelTo(bool high);

    bool CurrentLevel() const { return level_; }
    uint64_t EndPosition() const { return header_.endPosition; }
    const contract::RunStoreHeader& Header() const { return header_; }

private:
    static constexpr uint32_t MaxPiece = 0x7FFFFFFFu;
    static constexpr uint32_t MaxMergedLength = 0x7FFFFFFEu;

    uint32_t& LastWord();
    void AppendWord(uint32_t word);
    void StartChunk();

    std::vector<std::unique_ptr<uint32_t[]>> words_;
    std::vector<std::unique_ptr<uint64_t[]>> indexes_;
    std::vector<contract::ChunkEntry> table_;
    contract::RunStoreHeader header_{};
    bool level_ = false;
};

}  // namespace capture
