// File names as the operating system takes them. Names travel through the host as UTF-8
// text; on Windows every call that opens, creates, renames or removes a file takes the
// wide (UTF-16) form, so that letters outside the ANSI code page survive. A
// std::filesystem::path built from a narrow string would be read in the ANSI code page
// there: build paths with PathOf and turn them back into text with TextOf.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace native {

std::filesystem::path PathOf(const std::string& utf8);
std::string TextOf(const std::filesystem::path& path);

// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& utf8, const char* mode);

// Removes a file. Allocates nothing, so that an interrupt handler may call it.
void RemoveFile(const char* utf8);

// The name to hand a plug-in for an existing file: a plug-in opens it with the C
// run-time's narrow fopen, which reads it in the ANSI code page on Windows. The name
// itself where it survives that code page, else the file's short (8.3) name, which is
// ASCII. Empty when neither exists.
std::string PluginFileName(const std::string& utf8);

#if defined(_WIN32)
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
#endif

}  // namespace native
