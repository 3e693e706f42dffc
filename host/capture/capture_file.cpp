#include "capture/capture_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "capture/sigrok_session.h"
#include "capture/vcd_import.h"

namespace capture {

CaptureImport ImportCaptureFile(const std::string& path, ImportOptions options) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        CaptureImport result;
        result.error = path + ": is a folder, not a capture file";
        return result;
    }
    uintmax_t size = std::filesystem::file_size(path, error);
    options.fileBytes = error ? 0 : static_cast<uint64_t>(size);
    if (LooksLikeZip(path)) return ImportSigrokSession(path, options);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        CaptureImport result;
        std::error_code missing;
        const bool exists = std::filesystem::exists(path, missing);
        result.error = "cannot open capture file " + path + ": " +
                       (!exists ? "no such file" : std::string("it cannot be read (") + std::strerror(errno) + ")");
        return result;
    }
    if (!error && size == 0) {
        CaptureImport result;
        result.error = path + ": the file is empty";
        return result;
    }
    return ImportVcd(file, path, options);
}

}  // namespace capture

namespace capture {

std::string FirstSampleNote(const std::string& fileName) {
    return fileName + ": every channel reads Low in sample 0 only: sample 0 takes the levels of sample 1 "
                      "(a capture-start artifact); --keep-first-sample keeps it as recorded";
}

}  // namespace capture
