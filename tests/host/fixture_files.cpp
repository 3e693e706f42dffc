#include "fixture_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_test_environment.h"

namespace host_test {
namespace {

// On Windows "/src/golden/a.txt" becomes "Z:\src\golden\a.txt"; a path that already starts with a
// drive letter only gets its slashes turned.
std::string DataPath(const std::string& folder, const std::string& name) {
    std::string path = std::string(ANALYZER_HOST_TEST_DATA) + "/" + folder + "/" + name;
#if defined(_WIN32)
    // The source tree as Wine's drive Z: sees it, with Windows separators.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch. This is the bit-reversed CRC-32 that zip
        // uses: "123456789" gives 0xCBF43926.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::string FixturePath(const std::string& name) { return DataPath("fixtures", name); }
std::string GoldenPath(const std::string& name) { return DataPath("golden", name); }

std::string CompareWithGolden(const std::string& name, const std::string& text) {
    const char* update = std::getenv("UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the file; the empty result then makes the calling test
    // pass without a comparison.
    if (update && std::string(update) == "1") {
        WriteTextFile(GoldenPath(name), text);
        return {};
    }
    std::string golden = ReadTextFile(GoldenPath(name));
    if (golden == text) return {};
    std::vector<std::string> want = Lines(golden), got = Lines(text);
    // Running to the longer of the two lists reports missing and surplus lines too, with "(no
    // line)" on the shorter side.
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        std::string w = i < want.size() ? want[i] : "(no line)", g = i < got.size() ? got[i] : "(no line)";
        if (w != g)
            return name + " line " + std::to_string(i + 1) + ":\n  golden: " + w + "\n  now:    " + g +
                   "\n(UPDATE_GOLDEN=1 rewrites the golden file after review)";
    }
    // Reached when all lines match but the text does not: one side lacks the final newline, which
    // Lines drops.
    return name + " differs in line endings";
}

std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<PackedMember> packed;
    for (const auto& [name, data] : members)
        packed.push_back({name, data, 0, static_cast<uint32_t>(data.size()), Crc32(data)});
    return PackedZip(packed);
}

std::string PackedZip(const std::vector<PackedMember>& members) {
    std::string zip, directory;
    for (const PackedMember& member : members) {
        const std::string& name = member.name;
        uint32_t offset = static_cast<uint32_t>(zip.size()), crc = member.crc;
        uint32_t packedSize = static_cast<uint32_t>(member.data.size()), size = member.size;
        Put32(zip, 0x04034b50);
        Put16(zip, 20), Put16(zip, 0), Put16(zip, member.method), Put16(zip, 0), Put16(zip, 0);
        Put32(zip, crc), Put32(zip, packedSize), Put32(zip, size);
        Put16(zip, static_cast<uint32_t>(name.size())), Put16(zip, 0);
        zip += name + member.data;
        Put32(directory, 0x02014b50);
        Put16(directory, 20), Put16(directory, 20), Put16(directory, 0), Put16(directory, member.method);
        Put16(directory, 0), Put16(directory, 0);
        Put32(directory, crc), Put32(directory, packedSize), Put32(directory, size);
        Put16(directory, static_cast<uint32_t>(name.size()));
        Put16(directory, 0), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0);
        Put32(directory, 0), Put32(directory, offset);
        directory += name;
    }
    uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
    zip += directory;
    Put32(zip, 0x06054b50);
    Put16(zip, 0), Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(members.size())), Put16(zip, static_cast<uint32_t>(members.size()));
    Put32(zip, static_cast<uint32_t>(directory.size())), Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Low half first: 0x04034b50 comes out as the bytes 50 4B 03 04.
void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

}  // namespace host_test
