#include "analyzer_framework/text.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

// FormatNumber runs once per value in export loops: it writes straight into the
// destination and never allocates.
namespace {

// The width grows in whole bytes until the value is covered or maximumDigits is reached, and
// minimumBits can widen it further. Value 5 with minimumBits 4 gives "0b00000101"; value 0 with
// minimumBits 0 gives just "0b".
char* WriteBinary(char* out, uint64_t value, uint32_t minimumBits, uint32_t maximumDigits) {
    const uint32_t limit = maximumDigits < 64 ? maximumDigits : 64;
    const uint32_t minimum = minimumBits < 64 ? minimumBits : 64;
    // Bits up to the highest non-zero byte.
    uint32_t significant = 0;
    for (uint64_t rest = value; significant < limit && rest != 0; rest >>= 8) significant += 8;
    const uint32_t count = significant > minimum ? significant : minimum;
    *out++ = '0';
    *out++ = 'b';
    for (uint32_t bit = count; bit > 0; --bit) *out++ = static_cast<char>('0' + ((value >> (bit - 1)) & 1));
    return out;
}

// Digits come out lowest first and are copied back in reverse; 20 places hold the largest 64-bit
// value. A limit keeps the low digits, so 1234 with a limit of 3 gives "234". The do loop makes 0
// print as "0".
char* WriteDecimal(char* out, uint64_t value, uint32_t maximumDigits) {
    char digits[20];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < maximumDigits);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Value 0x1A3 with minimumBits 10 needs 3 nibbles either way, is rounded up to 4 and prints
// "0x01A3".
char* WriteHex(char* out, uint64_t value, uint32_t minimumBits, uint32_t maximumDigits) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    uint32_t minimum = minimumBits / 4 + (minimumBits % 4 != 0 ? 1 : 0);
    if (minimum > 16) minimum = 16;
    const uint32_t limit = maximumDigits < 16 ? maximumDigits : 16;
    uint32_t top = 0;
    for (uint32_t nibble = 0; nibble < limit; ++nibble) {
        if (((value >> (4 * nibble)) & 0xF) != 0) top = nibble;
    }
    uint32_t count = top + 1 > minimum ? top + 1 : minimum;
    if (count % 2 != 0) ++count;  // whole bytes
    *out++ = '0';
    *out++ = 'x';
    for (uint32_t nibble = count; nibble > 0; --nibble) {
        // Nibbles beyond the generated ones show as 0.
        const uint32_t position = nibble - 1;
        *out++ = position < limit ? Digits[(value >> (4 * position)) & 0xF] : '0';
    }
    return out;
}

char* WriteAscii(char* out, uint64_t value) {
    *out++ = '\'';
    if (value >= 32 && value <= 127) {
        *out++ = static_cast<char>(value);
    } else {
        // Codes outside 32 to 127 show their low byte in decimal, so 10 gives '10' between the
        // quotes; three digits are enough for 255.
        out = WriteDecimal(out, value & 0xFF, 3);
    }
    *out++ = '\'';
    return out;
}

}  // namespace

// No size is passed in, so the caller must provide the room: the longest result is binary with
// "0b", 64 digits and the terminator, 67 bytes.
void FormatNumber(uint64_t value, NumberBase base, uint32_t minimumBits, char* destination, uint32_t maximumDigits) {
    if (destination == nullptr) return;
    char* end = destination;
    switch (base) {
        case NumberBase::Binary: end = WriteBinary(destination, value, minimumBits, maximumDigits); break;
        case NumberBase::Decimal: end = WriteDecimal(destination, value, maximumDigits); break;
        case NumberBase::Hex: end = WriteHex(destination, value, minimumBits, maximumDigits); break;
        case NumberBase::Ascii: end = WriteAscii(destination, value); break;
        default: break;  // unknown bases render as an empty text
    }
    *end = '\0';
}

// The destination must hold FormatTextCapacity bytes, since that is the only bound given to
// vsnprintf.
int FormatText(char* destination, const char* format, ...) {
    if (destination == nullptr) return 0;
    if (format == nullptr) {
        destination[0] = '\0';
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(destination, FormatTextCapacity, format, arguments);
    va_end(arguments);
    // A text longer than the buffer is cut, zero-terminated; the result counts what is there.
    if (wanted < 0) {
        destination[0] = '\0';
        return 0;
    }
    destination[FormatTextCapacity - 1] = '\0';
    return wanted < static_cast<int>(FormatTextCapacity) ? wanted : static_cast<int>(FormatTextCapacity) - 1;
}

void FormatTime(int64_t sample, int64_t reference, uint32_t sampleRate, char* destination) {
    if (destination == nullptr) return;
    // The difference wraps like the two's complement sum it is instead of overflowing.
    const auto difference = static_cast<int64_t>(static_cast<uint64_t>(sample) - static_cast<uint64_t>(reference));
    const double seconds = static_cast<double>(difference) / static_cast<double>(sampleRate);
    char work[FormatTextCapacity];
    // Ten decimals make at least 12 characters, so the width of 10 never adds leading blanks.
    const int length = std::isfinite(seconds) ? FormatText(work, "%10.10lf", seconds) : 0;
    // Huge values, and no time at all when the sample rate is 0, print as "0".
    if (length <= 0 || length >= 32) {
        std::strcpy(destination, "0");
        return;
    }
    const char* point = std::strchr(work, '.');
    // Trailing zeros are dropped: 1250 samples at rate 1000 turn from "1.2500000000" into "1.25s".
    int last = length - 1;
    while (last > 0 && work[last] == '0') --last;
    int keep = last + 1;
    if (point != nullptr && work + last == point) keep = static_cast<int>(point - work) + 2;  // 1.0s, 0.0s
    std::memcpy(destination, work, static_cast<size_t>(keep));
    destination[keep] = 's';
    destination[keep + 1] = '\0';
}

void AppendExportField(std::string& line, std::string_view field, char separator) {
    const char specials[] = {separator, '"', '\r', '\n'};
    if (field.find_first_of(std::string_view(specials, sizeof specials)) == std::string_view::npos) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

std::FILE* OpenExportFile(const char* path, bool binary) {
    if (path == nullptr) return nullptr;
    return std::fopen(path, binary ? "wb+" : "w+");
}

uint32_t AppendExportFile(const void* data, uint32_t count, std::FILE* stream) {
    if (stream == nullptr) return 0;
    // This has to come before fwrite, which returns 0 for an empty item and would look like a
    // failure.
    if (count == 0) return 1;  // nothing to write, nothing failed
    if (data == nullptr) return 0;
    return std::fwrite(data, count, 1, stream) == 1 ? 1 : 0;
}

// Unlike AppendExportFile, a null stream counts as success here. The flush brings a write error to
// light in this call instead of a later one.
bool WriteExportText(const void* data, uint32_t count, std::FILE* stream) {
    if (stream == nullptr) return true;
    return AppendExportFile(data, count, stream) == 1 && std::fflush(stream) == 0;
}

void CloseExportFile(std::FILE* stream) {
    if (stream != nullptr) std::fclose(stream);
}
