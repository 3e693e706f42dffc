// JTAG results: frames per TAP state visit, and the bits shifted in Shift-DR / Shift-IR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>

#include "bit_list.h"

class JtagAnalyzerSettings;

// The bits of one stored Shift-DR or Shift-IR frame; immutable once stored.
struct ShiftRecord {
    uint64_t frameStart = 0;
    BitList tdiBits;
    BitList tdoBits;
};

class JtagAnalyzerResults : public AnalyzerResults {
public:
    JtagAnalyzerResults(const JtagAnalyzerSettings& settings, const Analyzer& analyzer);
    ~JtagAnalyzerResults();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(JtagAnalyzerResults)
    void BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) override;
    void ExportToFile(const char* path, NumberBase base, uint32_t exportTypeId) override;
    void BuildFrameTableText(uint64_t frameIndex, NumberBase base) override;
    void BuildPacketTableText(uint64_t packetId, NumberBase base) override;
    void BuildTransactionTableText(uint64_t id, NumberBase base) override;

    // Worker thread: stores the bits of a closed shift frame. Frame starts come in
    // increasing order; a key at or before the last one stored is refused (a key already
    // present keeps its record). Both lists are left empty. Returns false when the record
    // was not stored; out of memory, nothing is thrown.
    bool InsertShiftRecord(uint64_t frameStart, BitList& tdiBits, BitList& tdoBits);
    // Any thread: the record stored under a frame start, or null. Records live as long
    // as the results object and never change once stored.
    const ShiftRecord* FindShiftRecord(uint64_t frameStart) const;
    size_t ShiftRecordCount() const;

private:
    void NotSupportedText();

    // Records in frame-start order, in pages of a fixed size so that no large block has
    // to be found near the memory ceiling; the page table alone grows by doubling.
    static constexpr size_t RecordsPerPage = 1024;
    struct RecordPage {
        uint64_t starts[RecordsPerPage];
        ShiftRecord* records[RecordsPerPage];
    };
    ShiftRecord* FindLocked(uint64_t frameStart) const;

    const JtagAnalyzerSettings& settings;
    const Analyzer& analyzer;
    // The worker inserts while text and export slots look up on host threads; records are
    // never changed after insertion, so readers hold the lock only for the lookup.
    mutable std::mutex shiftRecordsMutex;
    RecordPage** recordPages = nullptr;
    size_t recordPageCapacity = 0;
    size_t recordCount = 0;
};
