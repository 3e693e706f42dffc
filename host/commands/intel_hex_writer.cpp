#include "commands/intel_hex_writer.h"

#include <algorithm>
#include <string>

namespace commands {
namespace {

constexpr size_t RecordBytes = 16;
constexpr uint8_t DataRecord = 0x00, EndRecord = 0x01, LinearAddressRecord = 0x04;

void Record(std::ostream& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    uint8_t sum = 0;
    auto put = [&](uint8_t byte) {
        line += digits[byte >> 4];
        line += digits[byte & 0xF];
        sum = static_cast<uint8_t>(sum + byte);
    };
    put(static_cast<uint8_t>(count));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (size_t i = 0; i < count; ++i) put(data[i]);
    put(static_cast<uint8_t>(0x100 - sum));
    line += '\n';
    out << line;
}

}  // namespace

void WriteIntelHex(std::ostream& out, const std::vector<HexRun>& runs) {
    uint32_t upper = 0;
    for (const HexRun& run : runs) {
        const std::vector<uint8_t>& bytes = *run.bytes;
        for (size_t at = 0; at < bytes.size();) {
            const uint32_t address = run.address + static_cast<uint32_t>(at);
            if (address >> 16 != upper) {
                upper = address >> 16;
                const uint8_t base[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
                Record(out, LinearAddressRecord, 0, base, 2);
            }
            // A record stays within its 64 KiB segment.
            const size_t room = 0x10000 - (address & 0xFFFF);
            const size_t count = std::min({RecordBytes, bytes.size() - at, room});
            Record(out, DataRecord, static_cast<uint16_t>(address), bytes.data() + at, count);
            at += count;
        }
    }
    Record(out, EndRecord, 0, nullptr, 0);
}

}  // namespace commands
