// Position() and the edge lookups turn hundredths into samples by a multiply instead of a
// 64-bit division; a wrong constant or carry would be off by one only at some values.
#include <gtest/gtest.h>

#include <random>

#include <analyzer_framework/channel_cursor.h>

namespace {

TEST(SampleOfPosition, EqualsDivisionByHundredAcrossTheRange) {
    const uint64_t bases[] = {0,          100, 1ull << 32, 100ull << 32, 429496729600ull, 1ull << 63, ~0ull / 100 * 100,
                              ~0ull - 300};
    for (uint64_t base : bases) {
        for (uint64_t step = 0; step <= 300; ++step) {
            const uint64_t position = base + step;
            ASSERT_EQ(SampleOfPosition(position), position / 100) << position;
        }
    }
    std::mt19937_64 random(7);
    for (int n = 0; n < 1000000; ++n) {
        const uint64_t position = random() >> (n % 64);
        ASSERT_EQ(SampleOfPosition(position), position / 100) << position;
    }
}

}  // namespace
