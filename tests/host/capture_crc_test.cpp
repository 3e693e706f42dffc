// The CRC-32 of zip members: the same as zlib's for every length, alignment and split
// into pieces, whichever way the processor lets it be computed.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "capture/crc32.h"
#include "vector_forms.h"

namespace {

TEST(Crc32, AgreesWithZlibForEveryLengthAlignmentAndSplit) {
    const std::string check = "123456789";
    EXPECT_EQ(capture::Crc32(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    std::vector<uint8_t> bytes(size_t{3} << 20);
    uint32_t seed = 7;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    auto zlibCrc = [](uint32_t crc, const uint8_t* at, size_t count) {
        return static_cast<uint32_t>(crc32(crc, at, static_cast<uInt>(count)));
    };
    host_test::ForEachVectorForm([&] {
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t length = 0; length < 1100; length += offset % 2 ? 1 : 7)
                ASSERT_EQ(capture::Crc32(0, bytes.data() + offset, length), zlibCrc(0, bytes.data() + offset, length))
                    << offset << " " << length;
        // Continued over pieces of every kind of size, and over the whole buffer at once.
        for (size_t piece : {size_t{1}, size_t{63}, size_t{256}, size_t{4099}, size_t{1} << 20}) {
            uint32_t ours = 0;
            for (size_t at = 0; at < bytes.size(); at += piece)
                ours = capture::Crc32(ours, bytes.data() + at, std::min(piece, bytes.size() - at));
            EXPECT_EQ(ours, zlibCrc(0, bytes.data(), bytes.size())) << piece;
        }
    });
}

}  // namespace
