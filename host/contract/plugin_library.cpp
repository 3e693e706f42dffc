#include "contract/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>

#include "native/native_path.h"
#else
#include <dlfcn.h>
#endif

namespace contract {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string& error) {
    // Wide, so that a folder with letters outside the ANSI code page loads too.
    HMODULE module = LoadLibraryW(native::Wide(path).c_str());
    if (!module) {
        DWORD code = GetLastError();
        wchar_t text[512] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                       sizeof text / sizeof text[0] - 1, nullptr);
        std::string reason = native::Utf8(text);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
            reason.pop_back();
        // The system's texts name the file as %1 ("%1 is not a valid Win32 application").
        for (size_t at; (at = reason.find("%1")) != std::string::npos;) reason.replace(at, 2, path);
        error = reason.empty() ? "error " + std::to_string(code) : reason;
    }
    return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
void* OpenLibrary(const std::string& path, std::string& error) {
    // A relative name without a slash would be searched on the library path instead.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown error";
    }
    return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
#endif

}  // namespace

std::string PluginLibrary::Load(const std::string& path) {
    path_ = path;
    std::string reason;
    handle_ = OpenLibrary(path, reason);
    if (!handle_) return "cannot load plug-in " + path + ": " + reason;
    void* name = FindSymbol(handle_, "GetAnalyzerName");
    void* create = FindSymbol(handle_, "CreateAnalyzer");
    void* destroy = FindSymbol(handle_, "DestroyAnalyzer");
    std::string missing;
    for (auto [symbol, label] : {std::pair{name, "GetAnalyzerName"}, std::pair{create, "CreateAnalyzer"},
                                 std::pair{destroy, "DestroyAnalyzer"}}) {
        if (!symbol) missing += missing.empty() ? label : std::string(", ") + label;
    }
    if (!missing.empty()) return "not an analyzer plug-in: " + path + " lacks the export " + missing;
    getAnalyzerName_ = reinterpret_cast<NameFunction>(name);
    createAnalyzer_ = reinterpret_cast<CreateFunction>(create);
    destroyAnalyzer_ = reinterpret_cast<DestroyFunction>(destroy);
    return {};
}

}  // namespace contract
