// The files made of what a decode's layers saw, besides the listing: the memory image
// (--memory-image) and the SVF replay (--svf). One pass of the layers over every frame,
// whatever the window, as the export is of the whole capture.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "commands/layer_output.h"
#include "commands/output_file.h"
#include "commands/segment_results.h"
#include "contract/results_object.h"
#include "contract/settings_object.h"

namespace commands {

struct SessionFileOptions {
    std::string memoryImage;  // Intel HEX file; its ranges beside it
    bool imageOnly = false;   // --memory-image-only: no frame listing
    std::string svf;          // the SVF file
    int32_t svfTap = -1;      // --svf-tap: the TAP the scans address, the others as headers and trailers
    bool Any() const { return !memoryImage.empty() || !svf.empty(); }
};

// The files go onto pending, written and closed, for the run to commit with its other
// outputs. Returns 0, or 1 when a file could not be written (the message on err).
int WriteSessionFiles(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                      const DecodeResults& results, const LayerOptions& layers, const SessionFileOptions& options,
                      uint32_t sampleRate, uint64_t endSample, bool progress, PendingFiles& pending,
                      std::ostream& notes, std::ostream& err);

}  // namespace commands
