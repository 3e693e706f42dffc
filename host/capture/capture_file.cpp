#include "capture/capture_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "capture/sigrok_session.h"
#include "capture/vcd_import.h"
#include "native/native_path.h"

namespace capture {

namespace {

// Opens a file that is not a zip for reading as a VCD. Empty when it can be read, else
// why not.
std::string OpenVcd(const std::string& path, std::ifstream& file) {
    std::error_code error;
    if (std::filesystem::is_directory(native::PathOf(path), error)) return path + ": is a folder, not a capture file";
    file.open(native::PathOf(path), std::ios::binary);
    if (!file) {
        std::error_code missing;
        const bool exists = std::filesystem::exists(native::PathOf(path), missing);
        return "cannot open capture file " + path + ": " +
               (!exists ? "no such file" : std::string("it cannot be read (") + std::strerror(errno) + ")");
    }
    uintmax_t size = std::filesystem::file_size(native::PathOf(path), error);
    if (!error && size == 0) return path + ": the file is empty";
    return {};
}

}  // namespace

CaptureImport ImportCaptureFile(const std::string& path, ImportOptions options) {
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(native::PathOf(path), error);
    options.fileBytes = error ? 0 : static_cast<uint64_t>(size);
    if (LooksLikeZip(path)) return ImportSigrokSession(path, options);
    std::ifstream file;
    CaptureImport result;
    result.error = OpenVcd(path, file);
    if (!result.error.empty()) return result;
    return ImportVcd(file, path, options);
}

CaptureImport ReadCaptureSignals(const std::string& path, const ImportOptions& options) {
    if (LooksLikeZip(path)) return ReadSessionSignals(path, options);
    std::ifstream file;
    CaptureImport result;
    result.error = OpenVcd(path, file);
    if (!result.error.empty()) return result;
    return ReadVcdSignals(file, path, options);
}

}  // namespace capture

namespace capture {

std::string FirstSampleNote(const std::string& fileName) {
    return fileName +
           ": every channel reads Low in sample 0 only: sample 0 takes the levels of sample 1 "
           "(a capture-start artifact); --keep-first-sample keeps it as recorded";
}

}  // namespace capture

namespace capture {
namespace {

std::string Thousands(uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: 999990 gets one at i = 3.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace

std::string RunWordsNeeded(uint64_t words, uint64_t samplesRead, uint64_t samplesInAll) {
    // Four bytes a word, scaled from the samples read to all of them: 100 million words after a
    // quarter of the samples give 1.6e9 bytes, shown as "2 GB". With no samples read the words
    // count unscaled.
    long double bytes = 4.0L * words * (samplesRead == 0 ? 1.0L : static_cast<long double>(samplesInAll) / samplesRead);
    std::string size = bytes >= 1e9L ? std::to_string(static_cast<uint64_t>(bytes / 1e9L + 0.5L)) + " GB"
                                     : std::to_string(static_cast<uint64_t>(bytes / 1e6L + 0.5L)) + " MB";
    return "the capture changes level so often that it needs about " + size +
           " of run words, more than a 32-bit process can hold; import a window with --to";
}

std::string NameList(const std::vector<std::string>& names, size_t shown) {
    std::string text;
    // A single name over the limit is written out: with shown = 10, 11 names all appear, while 12
    // give ten "and 2 more".
    size_t count = names.size() > shown + 1 ? shown : names.size();
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (count < names.size()) text += " and " + Thousands(names.size() - count) + " more";
    return text;
}

}  // namespace capture
