#include "pulse_analyzer_results.h"

#include <string>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/text.h>

namespace {

constexpr uint32_t WidthBits = 64;
constexpr uint32_t WidthDigits = 24;

}  // namespace

// value1 is the pulse's width in samples.
void PulseAnalyzerResults::BuildBubbleText(uint64_t frameIndex, const ChannelId&, NumberBase base) {
    ClearResultText();
    char width[NumberTextCapacity];
    FormatNumber(FrameAt(frameIndex).value1, base, WidthBits, width, WidthDigits);
    AddResultText(width);
    AddResultText("Width: ", width);
}

void PulseAnalyzerResults::ExportToFile(const char* path, NumberBase base, uint32_t) {
    std::FILE* file = OpenExportFile(path, false);
    const uint64_t total = FrameCount();
    bool written = WriteExportText("Time [s],Width [samples]\n", 25, file);
    for (uint64_t i = 0; written && i < total; ++i) {
        const ResultFrame frame = FrameAt(i);
        char time[TimeTextCapacity];
        char width[NumberTextCapacity];
        FormatTime(frame.firstSample, analyzer_.ReferenceSample(), analyzer_.SampleRateHz(), time);
        FormatNumber(frame.value1, base, WidthBits, width, WidthDigits);
        const std::string line = std::string(time) + "," + width + "\n";
        written = WriteExportText(line.data(), static_cast<uint32_t>(line.size()), file) && !ExportProgress(i, total);
    }
    if (written) ExportProgress(total, total);
    CloseExportFile(file);
}

void PulseAnalyzerResults::BuildFrameTableText(uint64_t frameIndex, NumberBase base) {
    BuildBubbleText(frameIndex, ChannelId(), base);
}

void PulseAnalyzerResults::BuildPacketTableText(uint64_t, NumberBase) { ClearResultText(); }

void PulseAnalyzerResults::BuildTransactionTableText(uint64_t, NumberBase) { ClearResultText(); }
