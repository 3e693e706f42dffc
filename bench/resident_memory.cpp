/*
 * Reads memory sizes of the calling process from the kilobyte lines of /proc/self/status and
 * resets its peak through /proc/self/clear_refs.
 */
#include "resident_memory.h"

#include <cstdio>
#include <cstring>

namespace {

uint64_t StatusKilobytes(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    uint64_t kilobytes = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        // The colon check keeps a name from matching a longer one that begins with it.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            unsigned long long value = 0;
            if (std::sscanf(line + length + 1, "%llu", &value) == 1) kilobytes = value;
            break;
        }
    }
    std::fclose(status);
    return kilobytes;
}

}  // namespace

uint64_t ResidentBytes() { return StatusKilobytes("VmRSS") * 1024; }
uint64_t PeakResidentBytes() { return StatusKilobytes("VmHWM") * 1024; }

bool ResetPeakResident() {
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs) return false;
    const bool written = std::fputs("5", refs) >= 0;
    // The text may reach the kernel only at fclose, so a refusal can show up there.
    return std::fclose(refs) == 0 && written;
}
