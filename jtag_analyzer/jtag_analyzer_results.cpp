#include "jtag_analyzer_results.h"

#include <algorithm>
#include <cstdio>

#include <analyzer_framework/heap_object.h>
#include <analyzer_framework/text.h>

#include "bits_text.h"
#include "jtag_analyzer_settings.h"
#include "tap_state.h"

namespace {

constexpr char ExportHeader[] = "Time [s];TAP state;TDI;TDO\n";

}  // namespace

JtagAnalyzerResults::JtagAnalyzerResults(const JtagAnalyzerSettings& settings, const Analyzer& analyzer)
    : settings(settings), analyzer(analyzer) {
    // MinGW's threads library sets a mutex up, with an allocation, on its first lock: done
    // here, so that the worker's first insertion cannot meet a full heap there.
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
}

JtagAnalyzerResults::~JtagAnalyzerResults() {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    for (size_t i = 0; i < recordCount; ++i) {
        HeapDelete(recordPages[i / RecordsPerPage]->records[i % RecordsPerPage]);
    }
    for (size_t page = 0; page < (recordCount + RecordsPerPage - 1) / RecordsPerPage; ++page)
        platform::HeapFree(recordPages[page]);
    platform::HeapFree(recordPages);
}

bool JtagAnalyzerResults::InsertShiftRecord(uint64_t frameStart, BitList& tdiBits, BitList& tdoBits) {
    const bool stored = [&] {
        // Only the worker inserts, so the count and the last key are read without the lock.
        if (recordCount != 0) {
            const size_t last = recordCount - 1;
            if (frameStart <= recordPages[last / RecordsPerPage]->starts[last % RecordsPerPage]) return false;
        }
        const size_t slot = recordCount % RecordsPerPage;
        const size_t page = recordCount / RecordsPerPage;
        RecordPage* freshPage = nullptr;
        RecordPage** freshTable = nullptr;
        size_t freshCapacity = recordPageCapacity;
        if (slot == 0) {
            freshPage = HeapArray<RecordPage>(1);
            if (freshPage == nullptr) return false;
            if (page == recordPageCapacity) {
                freshCapacity = recordPageCapacity == 0 ? 16 : recordPageCapacity * 2;
                freshTable = HeapArray<RecordPage*>(freshCapacity);
                if (freshTable == nullptr) {
                    platform::HeapFree(freshPage);
                    return false;
                }
                if (page != 0) std::memcpy(freshTable, recordPages, page * sizeof(RecordPage*));
            }
        }
        ShiftRecord* record = HeapNew<ShiftRecord>();
        if (record == nullptr) {
            platform::HeapFree(freshPage);
            platform::HeapFree(freshTable);
            return false;
        }
        record->frameStart = frameStart;
        record->tdiBits = std::move(tdiBits);
        record->tdoBits = std::move(tdoBits);

        std::lock_guard<std::mutex> lock(shiftRecordsMutex);
        if (freshTable != nullptr) {
            platform::HeapFree(recordPages);
            recordPages = freshTable;
            recordPageCapacity = freshCapacity;
        }
        if (freshPage != nullptr) recordPages[page] = freshPage;
        recordPages[page]->starts[slot] = frameStart;
        recordPages[page]->records[slot] = record;
        ++recordCount;
        return true;
    }();
    tdiBits.Clear();
    tdoBits.Clear();
    return stored;
}

ShiftRecord* JtagAnalyzerResults::FindLocked(uint64_t frameStart) const {
    // The first record whose start is not below frameStart, by halving over all records.
    size_t low = 0, high = recordCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (recordPages[middle / RecordsPerPage]->starts[middle % RecordsPerPage] < frameStart) low = middle + 1;
        else high = middle;
    }
    if (low == recordCount) return nullptr;
    const RecordPage& page = *recordPages[low / RecordsPerPage];
    return page.starts[low % RecordsPerPage] == frameStart ? page.records[low % RecordsPerPage] : nullptr;
}

const ShiftRecord* JtagAnalyzerResults::FindShiftRecord(uint64_t frameStart) const {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    return FindLocked(frameStart);
}

size_t JtagAnalyzerResults::ShiftRecordCount() const {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    return recordCount;
}

void JtagAnalyzerResults::BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) {
    try {
        ClearResultText();
        const ResultFrame frame = FrameAt(frameIndex);
        if (channel == settings.tmsChannel) {
            AddResultText(TapStateName(frame.kind));
            AddResultText(TapStateShortName(frame.kind));
            return;
        }
        const bool onTdi = channel == settings.tdiChannel;
        if (!onTdi && channel != settings.tdoChannel) return;
        const auto record = FindShiftRecord(static_cast<uint64_t>(frame.firstSample));
        if (!record) return;
        // A text of ResultPieceLimit characters or more is left out by AddResultText anyway.
        const std::string text = BitsText(onTdi ? record->tdiBits : record->tdoBits, base, ResultPieceLimit);
        AddResultText(text.c_str());
    } catch (...) {
    }
}

void JtagAnalyzerResults::BuildFrameTableText(uint64_t frameIndex, NumberBase base) {
    const ResultFrame frame = FrameAt(frameIndex);
    ClearResultText();
    char text[NumberTextCapacity];
    FormatNumber(frame.value1, base, 8, text, MaximumDigits);
    AddResultText(text);
}

void JtagAnalyzerResults::NotSupportedText() {
    ClearResultText();
    AddResultText("not supported");
}

void JtagAnalyzerResults::BuildPacketTableText(uint64_t, NumberBase) { NotSupportedText(); }
void JtagAnalyzerResults::BuildTransactionTableText(uint64_t, NumberBase) { NotSupportedText(); }

void JtagAnalyzerResults::ExportToFile(const char* path, NumberBase base, uint32_t) {
    std::FILE* file = OpenExportFile(path, false);
    try {
        const int64_t reference = analyzer.ReferenceSample();
        const uint32_t sampleRate = analyzer.SampleRateHz();
        // Each line is flushed before its progress call, so that what the host is told is
        // written is in the file; the first write that fails ends the export there, and the
        // host is never told it is complete.
        if (!WriteExportText(ExportHeader, sizeof ExportHeader - 1, file)) {
            CloseExportFile(file);
            return;
        }

        const uint64_t count = FrameCount();
        std::string line;
        for (uint64_t i = 0; i < count; ++i) {
            const ResultFrame frame = FrameAt(i);
            char time[TimeTextCapacity];
            FormatTime(frame.firstSample, reference, sampleRate, time);
            line = time;
            line += ';';
            line += TapStateName(frame.kind);
            line += ';';
            const ShiftRecord* record = nullptr;
            if (frame.kind == ShiftIr || frame.kind == ShiftDr) {
                record = FindShiftRecord(static_cast<uint64_t>(frame.firstSample));
            }
            if (record) {
                AppendExportField(line, BitsText(record->tdiBits, base), ';');
                line += ';';
                AppendExportField(line, BitsText(record->tdoBits, base), ';');
            } else {
                line += ';';
            }
            line += '\n';
            if (!WriteExportText(line.data(), static_cast<uint32_t>(line.size()), file) || ExportProgress(i, count)) {
                CloseExportFile(file);
                return;
            }
        }
        ExportProgress(count, count);
    } catch (...) {
        // Out of memory while rendering: the lines written so far stay in the file.
    }
    CloseExportFile(file);
}
