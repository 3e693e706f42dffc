// Imports a sigrok session file (.sr, what PulseView and sigrok-cli save): a zip holding
// `metadata` (an ini text with the sample rate, unit size and probe names) and the logic
// samples in members `logic-1-1`, `logic-1-2`, ... of unitsize bytes per sample, probe
// n in bit n-1. Only the changes of the chosen probes are written into run stores.
#pragma once

#include <string>

#include "capture/capture_import.h"

namespace capture {

// True when the file begins as a zip does.
bool LooksLikeZip(const std::string& path);

CaptureImport ImportSigrokSession(const std::string& path, const ImportOptions& options);

// What ImportSigrokSession would give before it reads a sample: the probes, the channel of
// each and the rate, from the zip directory and the metadata alone (no capture).
CaptureImport ReadSessionSignals(const std::string& path, const ImportOptions& options);

}  // namespace capture
