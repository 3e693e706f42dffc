// Loader runs fed access by access, as a layer hands them on: a ring-buffer loader of a
// table made here, whose image the debugger streams through a work area (write pointer at
// its start, read pointer after it, data from offset 8) while the loader runs, and a run
// whose loader no table entry knows.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "layers/loader_runs.h"

namespace {

constexpr uint32_t Loader = 0x20000000, Work = 0x20000100, WorkEnd = 0x20000120, Flash = 0x08000000;
const std::vector<uint8_t> LoaderBytes = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

struct Feed {
    layers::MemoryImage image;
    std::vector<layers::LayerRecord> records;
    std::vector<layers::FlashLoader> table;
    layers::LoaderRuns runs;
    uint64_t sample = 0;

    explicit Feed(std::vector<layers::FlashLoader> loaders)
        : table(std::move(loaders)),
          runs(
              image, [this](layers::LayerRecord&& record) { records.push_back(std::move(record)); }, 0, "arm-dp",
              table) {}

    void Write(uint32_t address, std::vector<uint8_t> bytes) {
        runs.OnMemory({"TAP 0", address, std::move(bytes), layers::MemoryUse::Written, sample, sample + 9});
        sample += 10;
    }
    void Word(uint32_t address, uint32_t value) {
        Write(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }
    void Core(layers::CoreEvent::Kind kind, uint32_t number = 0, uint32_t value = 0) {
        runs.OnCore({kind, "TAP 0", number, value, sample, sample + 9});
        sample += 10;
    }
};

std::vector<uint8_t> Counting(uint8_t from, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(from + i));
    return bytes;
}

TEST(LoaderRuns, RingBufferLoaderProgramsTheStreamInItsOrder) {
    Feed feed({{"ring writer", 8, layers::LoaderCrc(LoaderBytes), layers::LoaderFeed::RingBuffer, 0, 1, 2, 3, 2, true,
                0, 4, 8}});
    using Kind = layers::CoreEvent::Kind;
    feed.Write(Loader, LoaderBytes);
    feed.Word(Work, Work + 8);
    feed.Word(Work + 4, Work + 8);
    for (auto [reg, value] : {std::pair{0u, Work}, {1u, WorkEnd}, {2u, Flash}, {3u, 16u}, {15u, Loader | 1}})
        feed.Core(Kind::RegisterWrite, reg, value);
    feed.Core(Kind::Resume);
    // 32 bytes through a 24-byte ring: 16, then the 8 to its end, then 8 from its start.
    feed.Write(Work + 8, Counting(0, 16));
    feed.Word(Work, Work + 24);
    feed.Write(Work + 24, Counting(16, 8));
    feed.Write(Work + 8, Counting(24, 8));
    feed.Word(Work, Work + 16);
    feed.Core(Kind::Halted);
    feed.Core(Kind::RegisterRead, 3, 0);
    feed.runs.Finish();

    ASSERT_EQ(feed.records.size(), 1u);
    EXPECT_FALSE(feed.records[0].flagged);
    EXPECT_NE(feed.records[0].text.find("ring writer"), std::string::npos) << feed.records[0].text;
    EXPECT_NE(feed.records[0].text.find("all 16 halfwords programmed, 0x08000000-0x0800001F (32 bytes)"),
              std::string::npos)
        << feed.records[0].text;
    std::vector<uint8_t> flash;
    ASSERT_TRUE(feed.image.Read("TAP 0", Flash, 32, flash));
    EXPECT_EQ(flash, Counting(0, 32));
    layers::MemoryUse use;
    ASSERT_TRUE(feed.image.UseOf("TAP 0", Flash + 31, use));
    EXPECT_EQ(use, layers::MemoryUse::Programmed);
    EXPECT_FALSE(feed.image.UseOf("TAP 0", Flash + 32, use));
}

// A loader no entry knows: one flagged record with its entry, registers and the CRC-32 of
// the bytes written at its entry; nothing is marked programmed. A resume without pc set
// (the core let go to run its firmware) is no loader run. The run lasts from the resume's
// first sample to the last of the poll that saw the core halted: 10 + 9 samples here.
TEST(LoaderRuns, UnknownLoaderIsSaidToBeUnknown) {
    Feed feed({});
    using Kind = layers::CoreEvent::Kind;
    feed.Write(Loader, LoaderBytes);
    feed.Core(Kind::RegisterWrite, 0, 0x20000040);
    feed.Core(Kind::RegisterWrite, 15, Loader);
    feed.Core(Kind::Resume);
    feed.Core(Kind::Halted);
    feed.Core(Kind::Resume);
    feed.runs.Finish();
    ASSERT_EQ(feed.records.size(), 1u);
    EXPECT_TRUE(feed.records[0].flagged);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", layers::LoaderCrc(LoaderBytes));
    EXPECT_EQ(feed.records[0].text,
              std::string("loader run at 0x20000000: unknown loader (8 bytes written at its "
                          "entry, CRC-32 ") +
                  crc +
                  "); set r0 = 0x20000040, pc (debug return address) = 0x20000000; ran 19 samples until it halted");
    EXPECT_EQ(feed.image.Ranges("TAP 0").size(), 1u);
}

}  // namespace
