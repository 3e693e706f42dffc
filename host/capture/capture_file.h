// Opens a capture file by what it holds: a sigrok session (a zip) or a VCD.
#pragma once

#include <string>

#include "capture/capture_import.h"

namespace capture {

CaptureImport ImportCaptureFile(const std::string& path, ImportOptions options);

}  // namespace capture
