#include "commands/export_splice.h"

#include "native/native_path.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

namespace commands {
namespace {

bool IsQuiet(const contract::AnalyzerFacts& facts, uint8_t kind) {
    for (uint32_t i = 0; i < facts.quietKindCount; ++i)
        if (facts.quietKinds[i] == kind) return true;
    return false;
}

// A row's second field, the packet id, counted on by the packets of the segments before.
std::string WithPacketOffset(const std::string& line, uint32_t offset) {
    const size_t first = line.find(',');
    const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    if (offset == 0 || second == std::string::npos) return line;
    int64_t packet = 0;
    const auto parsed = std::from_chars(line.data() + first + 1, line.data() + second, packet);
    if (parsed.ec != std::errc() || parsed.ptr != line.data() + second) return line;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, packet + offset).ptr;
    return line.substr(0, first + 1) + std::string(digits, end) + line.substr(second);
}

}  // namespace

std::string SpliceExports(const DecodeResults& results, const contract::AnalyzerFacts& facts, bool countDiscarded,
                          uint32_t base, uint32_t choiceId, const std::string& path) {
    const bool rowsOfOneKind = facts.exportShape == contract::ExportShape::RowsOfOneKind;
    // Which lines of each segment's export are kept: by frame, in FrameAt order.
    struct Lines {
        bool header = false;     // the segment's file begins with a header
        std::vector<bool> kept;  // per line after the header
    };
    std::vector<Lines> lines(results.Segments().size());
    bool headerDue = !rowsOfOneKind;
    for (size_t k = 0; k < results.Segments().size(); ++k) {
        const ResultSegment& segment = results.Segments()[k];
        contract::FrameWalk walk(segment.results);
        lines[k].header = !rowsOfOneKind;
        for (contract::FrameView frame; walk.Next(frame);) {
            if (!countDiscarded && !frame.visible) continue;
            const bool kept = segment.Keeps(frame.firstSample);
            if (rowsOfOneKind) {
                if (!IsQuiet(facts, frame.kind)) {
                    lines[k].header = true;
                    headerDue = headerDue || kept;
                }
                if (frame.kind != facts.rowKind) continue;
            }
            lines[k].kept.push_back(kept);
        }
    }
    std::ofstream out(native::PathOf(path), std::ios::binary | std::ios::trunc);
    if (!out) return "the export file " + path + " cannot be written";
    bool headerWritten = false;
    const std::string piecePath = path + ".segment";
    // Made before the plug-in writes it: a name outside the ANSI code page reaches the
    // plug-in as the existing file's short name.
    std::ofstream(native::PathOf(piecePath), std::ios::binary | std::ios::trunc).close();
    for (size_t k = 0; k < results.Segments().size(); ++k) {
        const ResultSegment& segment = results.Segments()[k];
        segment.results.SetCancelExport(false);
        const std::string error = segment.results.ExportToFile(piecePath, base, choiceId);
        if (!error.empty()) return "cannot export to " + path + ": " + error;
        std::ifstream piece(native::PathOf(piecePath), std::ios::binary);
        std::string line;
        if (lines[k].header) {
            if (!std::getline(piece, line)) break;
            if (headerDue && !headerWritten) out << line << '\n';
            headerWritten = true;
        }
        for (bool kept : lines[k].kept) {
            if (!std::getline(piece, line)) break;
            if (kept) out << (rowsOfOneKind ? WithPacketOffset(line, segment.packetOffset) : line) << '\n';
        }
    }
    native::RemoveFile(piecePath.c_str());
    // A write that fails (a full disk) leaves the file short, which the line count tells.
    return {};
}

}  // namespace commands
