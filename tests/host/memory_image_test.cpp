// --memory-image: the Intel HEX file and its ranges, read back by a reader of the tests'
// own (checksums, extended linear addresses) and, on Linux, by binutils' objcopy. The
// flash session is OpenOCD's flash write_image on an STM32F103: a 40-byte loader at
// 0x20000000, the 1,100-byte firmware after it at 0x20000028 (r0), r1 = 0x08000000,
// r2 = 0x226 halfwords, pc = 0x20000000, all written through DCRSR/DCRDR in the capture.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/intel_hex_writer.h"
#include "fixture_files.h"
#include "host_test_environment.h"
#include "layer_harness.h"
#include "peer_tools.h"

namespace {

using Memory = std::map<uint32_t, uint8_t>;

// Every data record's bytes at its full address; false for a bad line or checksum, a
// missing end record, or anything after it.
bool ParseIntelHex(const std::string& text, Memory& memory, std::string& error) {
    uint32_t upper = 0;
    bool ended = false;
    for (const std::string& line : host_test::Lines(text)) {
        if (line.empty()) continue;
        if (ended) return error = "a line after the end record", false;
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return error = "bad line " + line, false;
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i < line.size(); i += 2) bytes.push_back(std::stoul(line.substr(i, 2), nullptr, 16));
        uint8_t sum = 0;
        for (uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
        if (sum != 0 || bytes.size() != bytes[0] + 5u) return error = "bad checksum or length: " + line, false;
        const uint32_t offset = uint32_t{bytes[1]} << 8 | bytes[2];
        if (bytes[3] == 0) {
            for (size_t i = 0; i < bytes[0]; ++i) {
                if (offset + i > 0xFFFF) return error = "a record over its 64 KiB segment: " + line, false;
                memory[(upper << 16) + offset + static_cast<uint32_t>(i)] = bytes[4 + i];
            }
        } else if (bytes[3] == 1) {
            ended = true;
        } else if (bytes[3] == 4 && bytes[0] == 2) {
            upper = uint32_t{bytes[4]} << 8 | bytes[5];
        } else {
            return error = "unexpected record " + line, false;
        }
    }
    if (!ended) error = "no end record";
    return ended;
}

uint32_t Word(const Memory& memory, uint32_t address) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) value |= uint32_t{memory.at(address + i)} << (8 * i);
    return value;
}

#if !defined(_WIN32)
// The image as objcopy reads it: each section it makes of the file, to binary, at the
// address objdump gives it.
Memory ThroughObjcopy(const std::string& hex, std::string& error) {
    Memory memory;
    host_test::ToolRun sections = host_test::RunTool("objdump -h " + host_test::ShellQuote(hex));
    if (sections.exitCode != 0) return error = sections.output, memory;
    std::stringstream lines(sections.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        std::string index, name, size, vma;
        if (!(fields >> index >> name >> size >> vma) || name.rfind(".sec", 0) != 0) continue;
        const std::string binary = hex + name + ".bin";
        host_test::ToolRun copy = host_test::RunTool("objcopy -I ihex -O binary --only-section=" + name + " " +
                                                     host_test::ShellQuote(hex) + " " + host_test::ShellQuote(binary));
        if (copy.exitCode != 0) return error = copy.output, memory;
        std::ifstream file(binary, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.size() != std::stoul(size, nullptr, 16)) return error = name + ": size differs", memory;
        const uint32_t base = static_cast<uint32_t>(std::stoul(vma, nullptr, 16));
        for (size_t i = 0; i < bytes.size(); ++i) memory[base + static_cast<uint32_t>(i)] = bytes[i];
    }
    return memory;
}

// Runs of every kind a writer gets wrong: a record's 16 bytes and one past, a run across a
// 64 KiB segment (a new extended address in the middle), a single byte, the top of the
// 32-bit space, and address 0 below an upper half that was set before.
TEST(MemoryImageFile, IntelHexReadsBackThroughObjcopy) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> runs = {
        {0x00000000, std::vector<uint8_t>(17)},
        {0x0800FFF5, std::vector<uint8_t>(40)},
        {0x20000000, {0x5A}},
        {0xFFFFFFE0, std::vector<uint8_t>(32)},
    };
    Memory expected;
    for (auto& [address, bytes] : runs)
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(address >> 24 ^ (i * 37 + 11));
            expected[address + static_cast<uint32_t>(i)] = bytes[i];
        }
    std::vector<commands::HexRun> hex;
    for (const auto& [address, bytes] : runs) hex.push_back({address, &bytes});
    // Address 0 after the others: its record needs the upper half set back to 0.
    std::rotate(hex.begin(), hex.begin() + 1, hex.end());
    std::ostringstream text;
    commands::WriteIntelHex(text, hex);
    const std::string path = host_test::ScratchPath("round trip.hex");
    host_test::WriteTextFile(path, text.str());

    Memory ours;
    std::string error;
    ASSERT_TRUE(ParseIntelHex(text.str(), ours, error)) << error;
    EXPECT_EQ(ours, expected);
    Memory theirs = ThroughObjcopy(path, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(theirs, expected);
}
#endif

struct RangeLine {
    std::string space;
    uint32_t first = 0, last = 0;
    std::string use;
};

std::vector<RangeLine> ReadRanges(const std::string& path) {
    std::vector<RangeLine> ranges;
    for (const std::string& line : host_test::Lines(host_test::ReadTextFile(path))) {
        if (line.empty() || line[0] == '#') continue;
        // "SPACE WORDS... 0xFIRST-0xLAST COUNT USE"
        std::stringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 4) continue;
        RangeLine range;
        const std::string& span = words[words.size() - 3];
        range.first = static_cast<uint32_t>(std::stoul(span.substr(0, span.find('-')), nullptr, 16));
        range.last = static_cast<uint32_t>(std::stoul(span.substr(span.find('-') + 1), nullptr, 16));
        range.use = words.back();
        for (size_t i = 0; i + 3 < words.size(); ++i) range.space += (i ? " " : "") + words[i];
        ranges.push_back(range);
    }
    return ranges;
}

bool Covered(const std::vector<RangeLine>& ranges, uint32_t first, uint32_t last, const std::string& use) {
    for (uint32_t address = first; address <= last; ++address) {
        bool found = false;
        for (const RangeLine& range : ranges)
            found = found || (range.first <= address && address <= range.last && range.use == use);
        if (!found) return false;
    }
    return true;
}

// The flash session, decoded with analyzer-host as a user would: the loader and the whole
// firmware in SRAM, the flash range the loader programmed marked and holding the bytes
// the firmware buffer held. The firmware itself is not known to the test; its vector
// table must look like one: the initial SP in SRAM, the reset vector odd (Thumb) and
// inside the programmed image.
TEST(MemoryImageFile, FlashSessionHoldsLoaderFirmwareAndProgrammedFlash) {
    const std::string hex = host_test::ScratchPath("fancyblink image.hex");
    host_test::HostRun run = host_test::RunHost({"decode", host_test::JtagPlugin(),
                                                 host_test::FixturePath("olimex_stm32-h103_flash_fancyblink.sr"),
                                                 "--memory-image", hex, "--memory-image-only"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("frame 0:"), std::string::npos) << "no frame listing";
    EXPECT_NE(run.out.find("memory image: " + hex + " (TAP 0, "), std::string::npos) << run.out;

    Memory memory;
    std::string error;
    ASSERT_TRUE(ParseIntelHex(host_test::ReadTextFile(hex), memory, error)) << error;
    const uint32_t loader = 0x20000000, buffer = 0x20000028, flash = 0x08000000, length = 1100;
    for (uint32_t address = loader; address < buffer + length; ++address)
        ASSERT_EQ(memory.count(address), 1u) << "SRAM byte " << address - loader << " missing";
    for (uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(memory.count(flash + i) ? memory.at(flash + i) : -1, memory.at(buffer + i)) << "flash byte " << i;
    EXPECT_EQ(memory.count(flash + length), 0u) << "nothing programmed past the image";

    std::vector<RangeLine> ranges = ReadRanges(std::filesystem::path(hex).replace_extension(".ranges").string());
    EXPECT_TRUE(Covered(ranges, flash, flash + length - 1, "programmed"));
    EXPECT_FALSE(Covered(ranges, flash + length, flash + length, "programmed"));
    EXPECT_TRUE(Covered(ranges, loader, buffer + length - 1, "written"));
    for (const RangeLine& range : ranges) EXPECT_EQ(range.space, "TAP 0");

    const uint32_t stack = Word(memory, flash), reset = Word(memory, flash + 4);
    EXPECT_GE(stack, 0x20000000u);
    EXPECT_LE(stack, 0x20000000u + 20 * 1024) << "the F103's SRAM is 20 KiB";
    EXPECT_EQ(reset & 1, 1u) << "a Thumb entry";
    EXPECT_GE(reset & ~1u, flash + 8);
    EXPECT_LT(reset & ~1u, flash + length);

#if !defined(_WIN32)
    Memory theirs = ThroughObjcopy(hex, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(theirs, memory);
#endif
}

// The UNI/O simulation reads two bytes, 0x01 0x02, from word address 0x0000 of device 0xA0
// and of the 12-bit device 0x008, again and again: one image file per device, the first
// one seen in FILE, the other beside it, and both in the ranges file as read.
TEST(MemoryImageFile, UnioSimulationGivesAnImagePerDevice) {
    const std::string hex = host_test::ScratchPath("unio image.hex");
    host_test::HostRun run =
        host_test::RunHost({"decode", host_test::UnioPlugin(), "--simulate", "--until", "50ms", "--memory-image", hex});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("frame 0:"), std::string::npos) << "the frame listing as well";
    const std::string other = host_test::ScratchPath("unio image-eeprom-0x008.hex");
    for (const std::string& path : {hex, other}) {
        Memory memory;
        std::string error;
        ASSERT_TRUE(ParseIntelHex(host_test::ReadTextFile(path), memory, error)) << path << ": " << error;
        EXPECT_EQ(memory, (Memory{{0, 0x01}, {1, 0x02}})) << path;
    }
    std::vector<RangeLine> ranges = ReadRanges(host_test::ScratchPath("unio image.ranges"));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].space, "EEPROM 0xA0");
    EXPECT_EQ(ranges[1].space, "EEPROM 0x008");
    for (const RangeLine& range : ranges) {
        EXPECT_EQ(range.first, 0u);
        EXPECT_EQ(range.last, 1u);
        EXPECT_EQ(range.use, "read");
    }
}

// The loader's run is one record: entry, registers, time, result; the table knows this
// loader by its bytes.
TEST(MemoryImageFile, FlashSessionLoaderRunIsOneRecord) {
    host_test::LayerDecode decode = host_test::DecodeFileLayers(
        host_test::JtagPlugin(), host_test::FixturePath("olimex_stm32-h103_flash_fancyblink.sr"), {},
        host_test::Layers({"arm-dp"}));
    ASSERT_EQ(decode.error, "");
    std::vector<layers::LayerRecord> runs = decode.Rows("arm-dp", "RUN");
    ASSERT_EQ(runs.size(), 1u);
    const layers::LayerRecord& record = runs[0];
    EXPECT_FALSE(record.flagged);
    EXPECT_EQ(record.text.rfind("loader run at 0x20000000: STM32F1 flash writer; set r0 = 0x20000028, "
                                "r1 = 0x08000000, r2 = 0x00000226,",
                                0),
              0u)
        << record.text;
    EXPECT_NE(record.text.find("until it halted; read back r0 = 0x20000474, r1 = 0x0800044C, r2 = 0x00000000"),
              std::string::npos)
        << record.text;
    EXPECT_NE(record.text.find("all 550 halfwords programmed, 0x08000000-0x0800044B (1100 bytes)"), std::string::npos)
        << record.text;
    std::vector<uint8_t> vectors;
    EXPECT_TRUE(decode.image.Read("TAP 0", 0x08000000, 8, vectors));
}

}  // namespace
