// The committed fixture captures and golden outputs of the host tests, and a small zip
// writer (stored members) for session files made inside a test.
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

}  // namespace host_test
