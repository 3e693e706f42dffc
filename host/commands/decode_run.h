// One analysis as the host application runs it: CaptureInfo stored, PrepareResults for
// an Analyzer2, RunAnalysis on a worker thread until it parks, then the results read
// from their blocks and streamed, one frame at a time, to the frame list, the picture and
// the export. The output files replace their old versions together, at the end.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_set.h"
#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/host_session.h"
#include "commands/layer_output.h"
#include "commands/session_files.h"

namespace commands {

struct DecodeOptions {
    uint32_t base = 2;       // NumberBase: 0 bin, 1 dec, 2 hex, 3 ascii
    std::string exportFile;  // "-": standard output
    std::string outputFile;  // the frame list; empty or "-": standard output
    uint32_t timeoutMilliseconds = 120000;
    bool showDiscarded = true;
    bool listMarkers = false;
    FrameFormat format = FrameFormat::Text;  // json and csv: only frames on out, the rest on err
    std::string svgFile;                     // "-": standard output
    std::string htmlFile;                    // "-": standard output
    double pictureWidth = 1540;              // of the SVG, in pixels
    std::string pictureChannels = "used";    // used, all, or a comma list of channel numbers or labels
    std::vector<std::pair<uint32_t, std::string>> channelNames;  // the import's, for unused channels
    FrameWindow window;                                          // frames shown: those overlapping it
    bool windowed = false;
    std::string title;                  // of the pictures
    bool progress = false;              // a progress line on err
    LayerOptions layers;                // meaning layers, their records after the frames
    SessionFileOptions files;           // the memory image and the SVF replay
    bool notesToErr = false;            // another output takes standard output
    std::string settingsFile;           // --save-settings, written with the other outputs; "-": standard output
    std::vector<uint8_t> settingsBlob;  // what it holds
    // Segmented decoding: analyzers of their own decode stretches of this many samples (at
    // least) on `jobs` threads; 0: one analyzer decodes the whole capture.
    uint64_t segmentSamples = 0;
    uint32_t jobs = 1;
    bool simulated = false;  // the capture is a simulation: --until sets its length
};

enum class DecodeEnd {
    Done,           // the worker parked; its results were read
    WorkerRunning,  // the worker would not park: the capture must outlive the process
};

// Parses text, json, csv. False for anything else.
bool ParseFormat(const std::string& text, FrameFormat& format);

// Parses hex, dec, bin, ascii. False for anything else.
bool ParseBase(const std::string& text, uint32_t& base);

// Returns the process exit code; errors go to err as one line each. `end` tells whether
// the worker is still running, in which case nothing it reads may be freed.
int RunDecode(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options, std::ostream& out,
              std::ostream& err, DecodeEnd& end);

}  // namespace commands
