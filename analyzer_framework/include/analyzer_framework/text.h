// Texts for bubbles, tables and export files, and the export-file streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "types.h"

constexpr size_t NumberTextCapacity = 72;  // longest FormatNumber result is 66 characters
constexpr size_t TimeTextCapacity = 40;    // FormatTime writes at most 32 characters and the zero
constexpr size_t FormatTextCapacity = 256;

void FormatNumber(uint64_t value, NumberBase base, uint32_t minimumBits, char* destination, uint32_t maximumDigits);
void FormatTime(int64_t sample, int64_t reference, uint32_t sampleRate, char* destination);
// Bounded formatted print into a 256-byte destination; returns the characters written.
int FormatText(char* destination, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Appends one field of an export line: as it is, or, when it holds the separator, a
// double quote or a line end (an Ascii text of such a byte), between double quotes with
// every double quote inside doubled, the usual CSV rule, so the line keeps its columns.
void AppendExportField(std::string& line, std::string_view field, char separator);

std::FILE* OpenExportFile(const char* path, bool binary);
uint32_t AppendExportFile(const void* data, uint32_t count, std::FILE* stream);
void CloseExportFile(std::FILE* stream);
// Writes the bytes and flushes the stream, so that a failure shows at the line that met
// it. True when they reached the file, and when there is no stream (a path that could not
// be opened, which the exports walk on without writing).
bool WriteExportText(const void* data, uint32_t count, std::FILE* stream);
