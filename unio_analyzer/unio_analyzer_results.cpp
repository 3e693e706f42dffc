#include "unio_analyzer_results.h"

#include <cinttypes>
#include <new>
#include <string>

#include <analyzer_framework/text.h>

#include "unio_analyzer.h"
#include "unio_analyzer_settings.h"

constexpr uint32_t NumberDigits = 128;
constexpr uint32_t ByteBits = 8;
constexpr uint32_t Address12Bits = 12;
constexpr char ExportHeaderLine[] = "Time [s],Packet ID,Address,Data,MAK,SAK\n";

// Both pointers are stored as given. Captions and export read the sample rate through the
// analyzer, so it must outlive these results; its destructor releases them before the settings.
UnioAnalyzerResults::UnioAnalyzerResults(UnioAnalyzerSettings* settings, UnioAnalyzer* analyzer)
    : settings_(settings), analyzer_(analyzer) {}

// Texts are added from shortest to longest, after the previous ones are cleared. An unknown kind
// therefore ends with no text from this call.
void UnioAnalyzerResults::BuildBubbleText(uint64_t frameIndex, const ChannelId&, NumberBase base) {
    ClearResultText();
    const ResultFrame frame = FrameAt(frameIndex);
    switch (static_cast<UnioFrameKind>(frame.kind)) {
        case UnioFrameKind::Header: {
            // Eight bit periods span value1 samples.
            // Rounded to double at each step, as the x87 unit would not do on its own.
            const double rate = static_cast<double>(analyzer_->SampleRateHz());
            // A header value of 192 samples gives a bit period of 24 samples; at 1 MHz that is
            // about 41666.7 Hz, shown as "41.7 KHz".
            volatile double period = static_cast<double>(frame.value1) * 0.125;
            volatile double hertz = rate / period;
            const double kiloHertz = hertz * 0.001;
            char bitRate[FormatTextCapacity];
            FormatText(bitRate, "%.1f KHz", kiloHertz);
            AddResultText("H");
            AddResultText("Header");
            AddResultText("Header; ", bitRate);
            AddResultText("Header; ", bitRate);
            AddResultText("Header; Bit-rate: ", bitRate);
            break;
        }
        case UnioFrameKind::Address8:
        case UnioFrameKind::Address12:
        case UnioFrameKind::Data: {
            const bool data = frame.kind == static_cast<uint8_t>(UnioFrameKind::Data);
            // A 12-bit address needs the wider format; data and short addresses are single bytes.
            const uint32_t bits =
                frame.kind == static_cast<uint8_t>(UnioFrameKind::Address12) ? Address12Bits : ByteBits;
            char number[NumberTextCapacity];
            FormatNumber(frame.value1, base, bits, number, NumberDigits);
            const char* mak = (frame.flags & FlagMak) ? "MAK" : "NoMAK";
            const char* sak = (frame.flags & FlagSak) ? "SAK" : "NoSAK";
            const char* title = data ? "Data: " : "Address: ";
            AddResultText(data ? "D" : "A");
            // The bare number stands for data, so an address keeps its "A: " prefix even in the
            // short form to tell the two apart.
            if (data) {
                AddResultText(number);
            } else {
                AddResultText("A: ", number);
            }
            AddResultText(title, number);
            AddResultText(title, number, "; ", mak, "; ", sak);
            break;
        }
        case UnioFrameKind::InvalidBit:
        case UnioFrameKind::MakRequired:
        case UnioFrameKind::NoSakRequired: {
            // The case labels admit just three kinds, so the last arm can only be NoSakRequired.
            const char* message =
                frame.kind == static_cast<uint8_t>(UnioFrameKind::InvalidBit)    ? "Error: Invalid UNIO bit"
                : frame.kind == static_cast<uint8_t>(UnioFrameKind::MakRequired) ? "Error: MAK is required"
                                                                                 : "Error: NoSAK is required";
            AddResultText("!");
            AddResultText("Error");
            AddResultText(message);
            break;
        }
        default: break;
    }
}

namespace {

// The frames an export walks: all of them when the host shows discarded frames, else the
// visible ones. Read straight from the list so every row keeps its own frame's packet id.
bool CountsForExport(const FrameNode* node, bool hideDiscarded) { return !hideDiscarded || node->visible != 0; }

// The acquire order keeps reads of the node's fields from being moved ahead of the load of the
// pointer that leads to it.
const FrameNode* NextNode(const FrameNode* node) { return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE); }

// Counts header and error frames too, although they give no row, because the export's progress
// advances over them as well.
uint64_t CountExportFrames(const ResultsHostBlock* block, bool hideDiscarded) {
    uint64_t count = 0;
    for (const FrameNode* node = __atomic_load_n(&block->frameHead, __ATOMIC_ACQUIRE); node != nullptr;
         node = NextNode(node)) {
        if (CountsForExport(node, hideDiscarded)) ++count;
    }
    return count;
}

void AppendDataRow(std::string& pending, const ResultFrame& frame, uint32_t packetId, const std::string& address,
                   NumberBase base, int64_t zero, uint32_t rate) {
    char time[TimeTextCapacity];
    FormatTime(frame.firstSample, zero, rate, time);
    char data[NumberTextCapacity];
    FormatNumber(frame.value1, base, ByteBits, data, NumberDigits);
    char packet[FormatTextCapacity];  // FormatText writes into a buffer of this size
    FormatText(packet, "%" PRId64, static_cast<int64_t>(packetId));
    pending += time;
    pending += ',';
    pending += packet;
    pending += ',';
    AppendExportField(pending, address, ',');
    pending += ',';
    AppendExportField(pending, data, ',');
    pending += (frame.flags & FlagMak) ? ",MAK" : ",NoMAK";
    pending += (frame.flags & FlagSak) ? ",SAK" : ",NoSAK";
    pending += '\n';
}

}  // namespace

void UnioAnalyzerResults::ExportToFile(const char* path, NumberBase base, uint32_t) {
    std::FILE* file = OpenExportFile(path, false);
    try {
        const int64_t zero = analyzer_->ReferenceSample();
        const uint32_t rate = analyzer_->SampleRateHz();
        const ResultsHostBlock* block = HostBlock();
        // Read once, so that counting and writing apply the same setting even if the host changes
        // it during the export.
        const bool hideDiscarded = block->hideDiscarded != 0;
        // The header line goes out with the first frame that is not an address frame.
        std::string pending = ExportHeaderLine;
        std::string address;
        const uint64_t total = CountExportFrames(block, hideDiscarded);
        uint64_t index = 0;
        // The index limit ends the walk at the counted total, so frames appended by a running
        // decode after the count cannot push progress past it.
        for (const FrameNode* node = __atomic_load_n(&block->frameHead, __ATOMIC_ACQUIRE);
             node != nullptr && index < total; node = NextNode(node)) {
            // Skipped frames leave index alone, just as they were left out of total.
            if (!CountsForExport(node, hideDiscarded)) continue;
            const ResultFrame& frame = node->frame;
            const auto kind = static_cast<UnioFrameKind>(frame.kind);
            // An address followed by two data bytes yields two rows, both carrying this address.
            if (kind == UnioFrameKind::Address8 || kind == UnioFrameKind::Address12) {
                char text[NumberTextCapacity];
                FormatNumber(frame.value1, base, ByteBits, text, NumberDigits);
                address = text;
            } else {
                if (kind == UnioFrameKind::Data)
                    AppendDataRow(pending, frame, node->packetId, address, base, zero, rate);
                // Flushed before the progress call, as every write: the first one that fails
                // ends the export there, and the host is never told it is complete.
                if (!pending.empty() && !WriteExportText(pending.data(), static_cast<uint32_t>(pending.size()), file)) {
                    CloseExportFile(file);
                    return;
                }
                // Cleared only after a successful write; otherwise the next flush would repeat
                // these rows.
                pending.clear();
            }
            // Reports the frames finished before this one: with four frames the calls give 0, 1, 2
            // and 3, and the closing call gives 4 of 4. A true result ends the export early,
            // keeping the rows already written.
            if (ExportProgress(index, total)) {
                CloseExportFile(file);
                return;
            }
            ++index;
        }
        ExportProgress(total, total);
    } catch (const std::bad_alloc&) {
        // Out of memory: what was written so far stays in the file.
    }
    // Reached after a full walk or a failed allocation; the early returns above close the file
    // themselves.
    CloseExportFile(file);
}

void UnioAnalyzerResults::BuildFrameTableText(uint64_t, NumberBase) {}

void UnioAnalyzerResults::BuildPacketTableText(uint64_t, NumberBase) {
    ClearResultText();
    AddResultText("not supported");
}

void UnioAnalyzerResults::BuildTransactionTableText(uint64_t, NumberBase) {
    ClearResultText();
    AddResultText("not supported");
}
