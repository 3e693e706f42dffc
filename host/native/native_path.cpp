#include "native/native_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace native {

#if defined(_WIN32)

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }
std::string TextOf(const std::filesystem::path& path) { return Utf8(path.wstring()); }

std::FILE* OpenFile(const std::string& utf8, const char* mode) {
    return _wfopen(Wide(utf8).c_str(), Wide(mode).c_str());
}

void RemoveFile(const char* utf8) {
    wchar_t wide[MAX_PATH * 4];
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, static_cast<int>(sizeof wide / sizeof wide[0]));
    if (length > 0) DeleteFileW(wide);
}

namespace {

// The text in the ANSI code page, when every character survives it.
bool InAnsiCodePage(const std::wstring& wide, std::string& ansi) {
    if (wide.empty()) return false;
    BOOL lost = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) return false;
    ansi.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), ansi.data(), length,
                        nullptr, &lost);
    return !lost;
}

}  // namespace

std::string PluginFileName(const std::string& utf8) {
    const std::wstring wide = Wide(utf8);
    std::string ansi;
    if (InAnsiCodePage(wide, ansi)) return ansi;
    const DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (length == 0) return {};
    std::wstring shortName(length, L'\0');
    const DWORD written = GetShortPathNameW(wide.c_str(), shortName.data(), length);
    if (written == 0 || written >= length) return {};
    shortName.resize(written);
    return InAnsiCodePage(shortName, ansi) ? ansi : std::string();
}

#else

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string TextOf(const std::filesystem::path& path) { return path.string(); }
std::FILE* OpenFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }
void RemoveFile(const char* utf8) { unlink(utf8); }
std::string PluginFileName(const std::string& utf8) { return utf8; }

#endif

}  // namespace native
