// One analysis as the host application runs it: CaptureInfo stored, PrepareResults for
// an Analyzer2, RunAnalysis on a worker thread until it parks, then the results read
// from their blocks, printed, and exported on request.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_set.h"
#include "commands/host_session.h"

namespace commands {

enum class FrameFormat { Text, Json, Csv };

struct DecodeOptions {
    uint32_t base = 2;                    // NumberBase: 0 bin, 1 dec, 2 hex, 3 ascii
    std::string exportFile;
    uint32_t timeoutMilliseconds = 120000;
    bool showDiscarded = false;
    bool listMarkers = false;
    FrameFormat format = FrameFormat::Text;   // json and csv: only frames on out, the rest on err
    std::string svgFile;
    std::string htmlFile;
    double pictureWidth = 1540;           // of the SVG, in pixels
    std::string pictureChannels = "used"; // used, all, or a comma list of channel numbers or labels
    std::vector<std::pair<uint32_t, std::string>> channelNames;   // the import's names, for --channels all
    uint64_t firstSample = 0;             // the window the pictures show
    uint64_t endSample = UINT64_MAX;
    std::string title;                    // of the pictures
    bool progress = false;                // a progress line on err
};

// Parses text, json, csv. False for anything else.
bool ParseFormat(const std::string& text, FrameFormat& format);

// Parses hex, dec, bin, ascii. False for anything else.
bool ParseBase(const std::string& text, uint32_t& base);

// Returns the process exit code; errors go to err as one line.
int RunDecode(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options, std::ostream& out,
              std::ostream& err);

}  // namespace commands
