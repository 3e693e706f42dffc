// The committed fixture captures and golden outputs of the host tests, and a small zip
// writer for session files made inside a test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host_test {

// A file under tests/host/fixtures (on Windows as a drive path with backslashes).
std::string FixturePath(const std::string& name);
std::string GoldenPath(const std::string& name);

// Compares text with the golden file; with UPDATE_GOLDEN=1 in the environment it writes
// the file instead. Empty when they agree, else what differs.
std::string CompareWithGolden(const std::string& name, const std::string& text);

// Little-endian fields, as zip headers hold them, appended to out.
void Put16(std::string& out, uint32_t value);
void Put32(std::string& out, uint32_t value);

// A zip of stored members, as a byte string.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members);

// A member as the zip holds it: its bytes after the local header, its method (0 stored, 8
// deflated), and the size and CRC-32 the headers claim for what it unpacks to.
struct PackedMember {
    std::string name;
    std::string data;
    uint32_t method;
    uint32_t size;
    uint32_t crc;
};
std::string PackedZip(const std::vector<PackedMember>& members);

}  // namespace host_test
