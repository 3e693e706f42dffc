// Decodes a capture with a real plug-in, in this process and through the contract only,
// and runs the meaning layers over the results, as analyzer-host decode does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/capture_set.h"
#include "commands/layer_output.h"
#include "layers/layer_record.h"
#include "layers/memory_image.h"
#include "support/test_capture.h"

namespace host_test {

struct LayerDecode {
    std::string error;
    std::vector<layers::LayerRecord> records;
    bool stopped = false;       // the layers' time ran out
    layers::MemoryImage image;  // what the records showed of the target's memory

    // The records of one layer and row ("" for every row), in the order decode lists them.
    std::vector<layers::LayerRecord> Rows(const std::string& layer, const std::string& row = "") const;
    // Their texts.
    std::vector<std::string> Texts(const std::string& layer, const std::string& row = "") const;
};

// settings are TITLE=VALUE choices (--set); layers as --layer and --chain give them.
LayerDecode DecodeLayers(const std::string& plugin, capture::CaptureSet& capture,
                         const std::vector<std::string>& settings, const commands::LayerOptions& layers);

// A capture file imported as decode imports it, its signals assigned by name.
LayerDecode DecodeFileLayers(const std::string& plugin, const std::string& path,
                             const std::vector<std::string>& settings, const commands::LayerOptions& layers);

// The stores of a test-side capture as a capture the host borrows. The test writer keeps
// the run-store layout that the host reads through its own description of it.
std::unique_ptr<capture::CaptureSet> BorrowedCapture(TestCapture& capture, uint32_t sampleRate);

commands::LayerOptions Layers(const std::vector<std::string>& names, const std::vector<uint32_t>& chain = {});

}  // namespace host_test
