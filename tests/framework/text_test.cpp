#include <analyzer_framework/text.h>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"
#include "support/test_capture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr uint64_t AllOnes = 0xFFFFFFFFFFFFFFFFull;

struct NumberCase {
    uint64_t value;
    // A plain number, so that the table can also hold values outside the named bases; the test
    // casts it.
    uint32_t base;
    uint32_t minimumBits;
    uint32_t maximumDigits;
    std::string expected;
};

// Widths grow in whole bytes: 0x1FF has two non-zero bytes and prints 16 binary digits, and 12
// minimum bits give 4 hex digits. A minimum above 64 bits stops at 64. With three hex digits
// allowed, 0x12345 keeps 345 and still gets a zero to complete the byte.
const NumberCase NumberCases[] = {
    // Binary: digits up to the highest non-zero byte, widened to the minimum bits.
    {5, 0, 8, 128, "0b00000101"},
    {0x1FF, 0, 8, 128, "0b0000000111111111"},
    {0, 0, 0, 128, "0b"},
    {0, 0, 4, 128, "0b0000"},
    {1ull << 63, 0, 0, 128, "0b1" + std::string(63, '0')},
    {AllOnes, 0, 0, 128, "0b" + std::string(64, '1')},
    {1, 0, 100, 128, "0b" + std::string(63, '0') + "1"},
    {0x1FF, 0, 0, 8, "0b11111111"},  // maximum digits stops the search for significant bytes
    // Decimal: no padding, the lowest maximum-digits digits, at least one digit.
    {AllOnes, 1, 0, 128, "18446744073709551615"},
    {12345, 1, 0, 3, "345"},
    {12345, 1, 0, 0, "5"},
    {0, 1, 64, 128, "0"},
    {1000, 1, 8, 128, "1000"},
    // Hex: upper case, whole bytes, widened to the minimum bits.
    {0x5, 2, 8, 128, "0x05"},
    {0x123, 2, 8, 128, "0x0123"},
    {0, 2, 0, 128, "0x00"},
    {0xABC, 2, 0, 128, "0x0ABC"},
    {AllOnes, 2, 0, 128, "0x" + std::string(16, 'F')},
    {0x5, 2, 12, 128, "0x0005"},
    {1, 2, 200, 128, "0x" + std::string(15, '0') + "1"},
    {0x12345, 2, 0, 2, "0x45"},
    {0x12345, 2, 0, 3, "0x0345"},
    // Ascii: printable 32..127 as the character, anything else as its low byte in decimal.
    {65, 3, 8, 128, "'A'"},
    {32, 3, 8, 128, "' '"},
    {127, 3, 8, 128, "'\x7f'"},
    {31, 3, 8, 128, "'31'"},
    {255, 3, 8, 128, "'255'"},
    {0x141, 3, 8, 128, "'65'"},
    {10, 3, 8, 0, "'10'"},
    {200, 3, 0, 1, "'200'"},
    {0, 3, 8, 128, "'0'"},
    {0x100000041ull, 3, 8, 128, "'65'"},
    // Other bases: empty, no prefix.
    {5, 4, 8, 128, ""},
    {5, 7, 8, 128, ""},
    {5, 0xFFFFFFFFu, 8, 128, ""},
};

TEST(FormatNumberTest, RendersEveryBaseAndWritesNothingPastTheText) {
    for (const NumberCase& c : NumberCases) {
        char buffer[NumberTextCapacity + 8];
        std::memset(buffer, '#', sizeof buffer);
        FormatNumber(c.value, static_cast<NumberBase>(c.base), c.minimumBits, buffer, c.maximumDigits);
        SCOPED_TRACE("value " + std::to_string(c.value) + " base " + std::to_string(c.base));
        ASSERT_LT(c.expected.size(), NumberTextCapacity);
        EXPECT_EQ(std::string(buffer), c.expected);
        // Index size() holds the terminating zero, so the byte after it must still be the fill
        // character.
        EXPECT_EQ(buffer[c.expected.size() + 1], '#');
    }
}

struct TimeCase {
    int64_t sample;
    int64_t reference;
    uint32_t rate;
    std::string expected;
};

// Time is (sample - reference) / rate: 150 - 50 at 1000 is 0.1. These rows show at most ten
// decimals, with trailing zeros dropped down to one decimal. INT64_MAX prints with a final 808
// because a double rounds it up to 2^63.
const TimeCase TimeCases[] = {
    {150, 50, 1000, "0.1s"},
    {50, 150, 1000, "-0.1s"},
    {3000, 0, 1000, "3.0s"},
    {1000, 0, 1000, "1.0s"},
    {500, 0, 1000, "0.5s"},
    {0, 0, 1000, "0.0s"},
    {-250, 0, 1000, "-0.25s"},
    {125, 0, 1000000, "0.000125s"},
    {1, 0, 3, "0.3333333333s"},
    {2, 0, 3, "0.6666666667s"},
    {1, 0, 100000000, "0.00000001s"},
    {1, 0, 0xFFFFFFFFu, "0.0000000002s"},
    // The widest texts a 64-bit sample difference can give stay below 32 characters.
    {INT64_MAX, 0, 1, "9223372036854775808.0s"},
    {INT64_MIN, 0, 1, "-9223372036854775808.0s"},
    {INT64_MAX, -1, 1, "-9223372036854775808.0s"},  // the difference wraps, it does not trap
    // No sample rate: no time can be given.
    {150, 50, 0, "0"},
    {0, 0, 0, "0"},
};

TEST(FormatTimeTest, PrintsSecondsWithoutTrailingZeros) {
    for (const TimeCase& c : TimeCases) {
        char buffer[TimeTextCapacity + 8];
        std::memset(buffer, '#', sizeof buffer);
        FormatTime(c.sample, c.reference, c.rate, buffer);
        SCOPED_TRACE(std::to_string(c.sample) + " - " + std::to_string(c.reference) + " at " + std::to_string(c.rate));
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(buffer[c.expected.size() + 1], '#');
    }
}

TEST(FormatTextTest, FormatsAndCutsAtTheBufferEnd) {
    char buffer[FormatTextCapacity + 16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(FormatText(buffer, "%d-%s-%llu", -42, "ab", 7ull), 8);
    EXPECT_STREQ(buffer, "-42-ab-7");
    EXPECT_EQ(buffer[9], '#');

    // Too long for 256 bytes: cut to 255 characters and the zero; nothing written beyond.
    const std::string longText(300, 'x');
    std::memset(buffer, '#', sizeof buffer);
    // The formatted text would have 301 characters; the return value is the 255 stored, not the
    // full length snprintf would report.
    EXPECT_EQ(FormatText(buffer, "%s!", longText.c_str()), 255);
    EXPECT_EQ(std::string(buffer), std::string(255, 'x'));
    EXPECT_EQ(buffer[FormatTextCapacity], '#');

    std::memset(buffer, '#', sizeof buffer);
    // 255 characters and the zero fill the 256 bytes exactly, so nothing is cut.
    EXPECT_EQ(FormatText(buffer, "%s", std::string(255, 'y').c_str()), 255);
    EXPECT_EQ(std::string(buffer), std::string(255, 'y'));
}

class ExportFileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = ProcessTempPath("results_export_" + std::string(info->name()) + ".txt");
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw when the file was never created, as after a
        // failed open.
        std::filesystem::remove(path_, ignored);
    }
    std::string ReadBack() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path path_;
};

TEST_F(ExportFileTest, BinaryModeWritesBytesAsGivenAndTruncatesAnOldFile) {
    {
        std::ofstream old(path_, std::ios::binary);
        // Longer than the 6 new bytes, so a file opened without truncation would show a leftover
        // tail.
        old << "an older and much longer content";
    }
    std::FILE* stream = OpenExportFile(path_.string().c_str(), true);
    ASSERT_NE(stream, nullptr);
    // The result is 1 for a successful call, not the number of bytes.
    EXPECT_EQ(AppendExportFile("a,b\n", 4, stream), 1u);
    EXPECT_EQ(AppendExportFile("c\n", 2, stream), 1u);
    EXPECT_EQ(AppendExportFile("", 0, stream), 1u);  // nothing to write is no failure
    CloseExportFile(stream);
    EXPECT_EQ(ReadBack(), "a,b\nc\n");
}

TEST_F(ExportFileTest, TextModeTranslatesLineEndsOnWindowsOnly) {
    std::FILE* stream = OpenExportFile(path_.string().c_str(), false);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(AppendExportFile("x;y\nz\n", 6, stream), 1u);
    CloseExportFile(stream);
#if defined(_WIN32)
    EXPECT_EQ(ReadBack(), "x;y\r\nz\r\n");
#else
    EXPECT_EQ(ReadBack(), "x;y\nz\n");
#endif
}

TEST_F(ExportFileTest, AFailedOpenGivesANullHandleThatEveryCallAccepts) {
    const auto missing = path_.parent_path() / "no_such_directory_for_results" / "export.txt";
    std::FILE* stream = OpenExportFile(missing.string().c_str(), false);
    EXPECT_EQ(stream, nullptr);
    // The two calls differ on a null stream: AppendExportFile reports 0, WriteExportText reports
    // success, so the result of the latter does not show that a file is open.
    EXPECT_EQ(AppendExportFile("data", 4, stream), 0u);
    EXPECT_TRUE(WriteExportText("data", 4, stream));  // nothing to write to is no failure
    CloseExportFile(stream);
    EXPECT_EQ(OpenExportFile(nullptr, true), nullptr);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

#if !defined(_WIN32)
// A write into the stream's buffer succeeds on a full device; the flush is where it fails.
TEST_F(ExportFileTest, WriteExportTextReportsAFailureAtTheLineThatMeetsIt) {
    // This device can be opened but refuses data with a no-space error.
    std::FILE* full = OpenExportFile("/dev/full", false);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(AppendExportFile("x\n", 2, full), 1u);
    // This call flushes, so it also meets the failure of the line that was appended before and
    // reported as written.
    EXPECT_FALSE(WriteExportText("y\n", 2, full));
    CloseExportFile(full);

    std::FILE* stream = OpenExportFile(path_.string().c_str(), false);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(WriteExportText("a;b\n", 4, stream));
    EXPECT_EQ(ReadBack(), "a;b\n");  // flushed before the close
    CloseExportFile(stream);
}
#endif

}  // namespace
