// Opens a capture file by what it holds: a sigrok session (a zip) or a VCD.
#pragma once

#include <string>

#include "capture/capture_import.h"

namespace capture {

CaptureImport ImportCaptureFile(const std::string& path, ImportOptions options);

// The signals of a capture file, the channel each would feed and the rate, as
// ImportCaptureFile gives them (channelNames, sampleRate, rateNote, signals, notes, the same
// error for a bad file), from a VCD's header or a session's metadata only: cheap on a file
// of any size. The result holds no capture.
CaptureImport ReadCaptureSignals(const std::string& path, const ImportOptions& options);

}  // namespace capture
