#include "scratch_folder.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
std::filesystem::path Executable() {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return path;
}
std::string ProcessId() { return std::to_string(GetCurrentProcessId()); }
#else
std::filesystem::path Executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}
std::string ProcessId() { return std::to_string(static_cast<long>(getpid())); }
#endif

// The build tree's scratch root, as CMake gives it; the system's temporary folder for a
// test built without one.
std::filesystem::path ScratchRoot() {
#if defined(ANALYZER_TEST_SCRATCH)
    std::string root = ANALYZER_TEST_SCRATCH;
#if defined(_WIN32)
    // The build tree as Wine's drive Z: sees it.
    if (!root.empty() && root[0] == '/') root = "Z:" + root;
#endif
    return std::filesystem::path(root).make_preferred();
#else
    return std::filesystem::temp_directory_path() / "analyzer tests";
#endif
}

class ProcessScratch {
public:
    ProcessScratch() {
        std::string binary = Executable().stem().string();
        if (binary.empty()) binary = "tests";
        path_ = ScratchRoot() / binary / (binary + " " + ProcessId());
        std::error_code error;
        std::filesystem::remove_all(path_, error);  // left by a crashed process of the same id
        std::filesystem::create_directories(path_);
    }
    ~ProcessScratch() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

const ProcessScratch& Scratch() {
    static const ProcessScratch scratch;
    return scratch;
}

}  // namespace

std::string ScratchFolder() { return Scratch().Path().string(); }

std::string ProcessTempPath(const std::string& name) { return (Scratch().Path() / name).string(); }
