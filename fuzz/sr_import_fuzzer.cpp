// The test host's sigrok session import on any bytes as a .sr file: a one-line error or a
// capture, never both, never neither, never a crash or a hang.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/sigrok_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The import reads a file by name: the input goes to one of this process's own.
    // It lives in the temporary folder (fuzz/run.sh points TMPDIR into the build tree) and
    // goes when the process exits.
    static const struct InputFile {
        std::string path =
            (std::filesystem::temp_directory_path() / ("sr_import_fuzzer." + std::to_string(getpid()) + ".sr"))
                .string();
        ~InputFile() { std::remove(path.c_str()); }
    } input;
    const std::string& path = input.path;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    const capture::CaptureImport result = capture::ImportSigrokSession(path, capture::ImportOptions{});
    if (result.error.empty() == (result.capture == nullptr)) {
        std::fprintf(stderr, "neither a capture nor an error, or both: '%s'\n", result.error.c_str());
        std::abort();
    }
    if (result.error.find('\n') != std::string::npos) {
        std::fprintf(stderr, "error of more than one line: '%s'\n", result.error.c_str());
        std::abort();
    }
    return 0;
}
