// Texts of JTAG results: shifted values of any length in every base, bubbles, table texts.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits_text.h"
#include "jtag_results_fixture.h"
#include "jtag_run.h"
#include "tap_state.h"

namespace {

// The leading zero bits matter: hex and binary must keep them, while decimal drops them.
constexpr char Pattern64[] = "0000000100100011010001010110011110001001101010111100110111101111";  // 0x0123456789ABCDEF

std::string Repeat(char c, size_t n) { return std::string(n, c); }

struct TextCase {
    std::string bits;
    NumberBase base;
    std::string text;
};

// Each TextCase runs as a test of its own, so one wrong rendering does not hide the others.
class BitsTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(BitsTexts, RenderExactly) {
    const TextCase& c = GetParam();
    // The first bit of the list is the most significant, so 1010 renders as 10 and 0101 as 5.
    EXPECT_EQ(BitsText(MakeBits(c.bits), c.base), c.text);
}

// Base value 4 is reached by a cast. The cases below expect no text from it up to 64 bits, and the
// character followed by the hex value above that.
const NumberBase AsciiWithHex = static_cast<NumberBase>(4);

// Above 64 bits the list is cut so that the odd-sized chunk comes first. 11, 64 zeros and 1111
// make 70 bits: the head 110000 gives 30, the remaining 64 bits give 000000000000000F. Up to 64
// bits Ascii looks at the last byte only, so the pattern ending in 0xEF gives '239'. Base value 9
// gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Lengths, BitsTexts,
    ::testing::Values(
        // Up to 64 bits: one FormatNumber with the bit count as minimum.
        TextCase{"1010", NumberBase::Hex, "0x0A"}, TextCase{"1010", NumberBase::Binary, "0b00001010"},
        TextCase{"1010", NumberBase::Decimal, "10"}, TextCase{"0101", NumberBase::Hex, "0x05"},
        TextCase{Pattern64, NumberBase::Hex, "0x0123456789ABCDEF"},
        TextCase{Pattern64, NumberBase::Binary, std::string("0b") + Pattern64},
        TextCase{Pattern64, NumberBase::Decimal, "81985529216486895"}, TextCase{Pattern64, NumberBase::Ascii, "'239'"},
        TextCase{Pattern64, AsciiWithHex, ""},
        // Empty lists: FormatNumber of 0 with minimum 0.
        TextCase{"", NumberBase::Hex, "0x00"}, TextCase{"", NumberBase::Binary, "0b"},
        TextCase{"", NumberBase::Decimal, "0"}, TextCase{"", NumberBase::Ascii, "'0'"},
        // 65 bits: a chunk of 1 bit, then one of 64, each padded as FormatNumber pads it.
        TextCase{std::string("1") + Pattern64, NumberBase::Hex, "0x010123456789ABCDEF"},
        TextCase{std::string("1") + Pattern64, NumberBase::Binary, std::string("0b00000001") + Pattern64},
        TextCase{"11" + Repeat('0', 64) + "1111", NumberBase::Hex, "0x30000000000000000F"},
        // Decimal beyond 2^64, exact.
        TextCase{Repeat('1', 72), NumberBase::Decimal, "4722366482869645213695"},
        TextCase{std::string("11111111") + Pattern64, NumberBase::Decimal, "4704001724325152148975"},
        TextCase{Repeat('0', 200), NumberBase::Decimal, "0"},
        // Ascii over 64 bits: a character when only the last 8 bits can be set, else decimal.
        TextCase{Repeat('0', 92) + "01000001", NumberBase::Ascii, "'A'"},
        TextCase{Repeat('0', 92) + "00001010", NumberBase::Ascii, "'10'"},
        TextCase{"1" + Repeat('0', 91) + "01000001", NumberBase::Ascii, "'633825300114114700748351602753'"},
        TextCase{Repeat('0', 92) + "01000001", AsciiWithHex, "'A' (0x00000000000000000000000041)"},
        TextCase{Repeat('1', 70), static_cast<NumberBase>(9), ""}));

TEST(BitsTexts, AFirstHexChunkOfAnOddDigitCountGetsALeadingZero) {
    // 3 + 64 bits: the head's one digit is padded to two, the later chunks keep 16.
    EXPECT_EQ(BitsText(MakeBits("101" + Repeat('0', 63) + "1"), NumberBase::Hex), "0x050000000000000001");
}

// Decimal digits by repeated doubling, one digit per character: slow but plain.
std::string DecimalByDoubling(const std::string& bits) {
    // Starting from one zero digit makes an empty or all-zero text come out as "0".
    std::string digits = "0";
    // Each bit doubles the number and adds itself: 101 goes 0, 1, 2, 5.
    for (char bit : bits) {
        int carry = bit == '1' ? 1 : 0;
        for (size_t i = digits.size(); i-- > 0;) {
            // At most 2 * 9 + 1 = 19, so the carry is 0 or 1 and a single extra digit is enough.
            const int v = 2 * (digits[i] - '0') + carry;
            digits[i] = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        // The number grows by a digit only on a carry out of the first one: 8 doubled leaves 6
        // with carry 1 and becomes 16. Leading zero bits therefore add no digits.
        if (carry) digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
    return digits;
}

TEST(BitsTexts, DecimalOfLongListsMatchesPlainDoubling) {
    // The fixed seed gives the same lists on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    // All ones, a single power of two, and a long run of leading zeros before a value of 87 bits.
    std::vector<std::string> cases = {Repeat('1', 2000), "1" + Repeat('0', 1999), Repeat('0', 1500) + Repeat('1', 87)};
    for (int i = 0; i < 60; ++i) {
        std::string bits;
        // Lengths run from 65 to 964 bits, so every list needs more than one 64-bit word.
        const size_t n = 65 + random() % 900;
        // Density 0 sets no bit at all and density 3 sets about three in four.
        const unsigned density = random() % 4;  // from sparse to dense ones
        for (size_t j = 0; j < n; ++j) bits += (random() % 4) < density ? '1' : '0';
        cases.push_back(bits);
    }
    for (const std::string& bits : cases) {
        EXPECT_EQ(DecimalBitsText(MakeBits(bits)), DecimalByDoubling(bits)) << bits.size() << " bits";
    }
}

TEST(BitsTexts, ReversalKeepsEveryBitAcrossWordBoundaries) {
    std::mt19937 random(7);
    const auto read = [](const BitList& list) {
        std::string text;
        for (size_t j = 0; j < list.Size(); ++j) text += list.At(j) ? '1' : '0';
        return text;
    };
    // The lengths sit on and beside multiples of 64, where a reversal has to shift bits between
    // words.
    for (size_t n : {0u, 1u, 2u, 3u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 193u, 1000u}) {
        std::string bits;
        for (size_t j = 0; j < n; ++j) bits += random() % 2 ? '1' : '0';
        // A set last bit becomes visible if the reversal misplaces it by even one position.
        if (n > 2) bits.back() = '1';  // a one next to the unused bits
        BitList list = MakeBits(bits);
        list.Reverse();
        EXPECT_EQ(read(list), std::string(bits.rbegin(), bits.rend())) << n;
        // Twice gives the list back: nothing was moved into the unused bits.
        list.Reverse();
        EXPECT_EQ(read(list), bits) << n;
        // The rendered text is compared as well, because BitsText may not take the same way
        // through the list as the reads by index.
        EXPECT_EQ(BitsText(list, NumberBase::Binary), BitsText(MakeBits(bits), NumberBase::Binary)) << n;
    }
}

using JtagTexts = JtagResultsFixture;

TEST_F(JtagTexts, TmsBubbleGivesLongThenShortStateName) {
    AddFrame(0, 9, ShiftIr);
    // Kind 16 names no TAP state, so both texts fall back to the undefined form.
    AddFrame(10, 19, 16);
    results.BuildBubbleText(0, ChannelId(0, 0), NumberBase::Hex);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Shift-IR", "ShIR"}));
    // Each build replaces the texts of the one before, so only the two new ones are expected.
    results.BuildBubbleText(1, ChannelId(0, 0), NumberBase::Hex);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"<undefined>", "<undef>"}));
}

TEST_F(JtagTexts, DataBubblesShowTheRecordOfTheFrameOnItsChannel) {
    AddFrame(0, 9, RunTestIdle);
    AddFrame(10, 19, ShiftDr);
    // The key 10 is the first sample of frame 1, which is how the bubble finds its bits.
    AddRecord(10, "1010", "");
    results.BuildBubbleText(1, ChannelId(0, 2), NumberBase::Hex);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"0x0A"}));
    results.BuildBubbleText(1, ChannelId(0, 2), NumberBase::Binary);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"0b00001010"}));
    // The record exists but its TDO list is empty, which shows as zero. Only a missing record
    // gives no text.
    results.BuildBubbleText(1, ChannelId(0, 3), NumberBase::Hex);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"0x00"}));
    // No record, or a channel that is neither TMS, TDI nor TDO: no text.
    results.BuildBubbleText(0, ChannelId(0, 2), NumberBase::Hex);
    EXPECT_TRUE(Texts().empty());
    results.BuildBubbleText(1, ChannelId(0, 1), NumberBase::Hex);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(JtagTexts, FirstRecordUnderAKeyIsKept) {
    AddRecord(10, "1", "1");
    BitList in = MakeBits("0000");
    BitList out = MakeBits("0000");
    // InsertShiftRecord is called directly because AddRecord asserts success, while a second
    // record under a key must be refused.
    EXPECT_FALSE(results.InsertShiftRecord(10, in, out));
    // The list passed in is emptied even when the insertion is refused, so a caller must not count
    // on its bits afterwards.
    EXPECT_TRUE(in.Empty());
    EXPECT_EQ(results.FindShiftRecord(10)->tdiBits.Size(), 1u);
}

// What counts is the length of the finished text, not the number of bits. 800 ones make 241
// decimal digits and 850 ones make 256, while 5000 zeros before 1000001 still print as the short
// 65.
TEST_F(JtagTexts, LongBubbleTextsAreLeftOutAndShortOnesShownInFull) {
    struct Case {
        std::string bits;
        NumberBase base;
    };
    const std::vector<Case> cases = {
        {Repeat('1', 200), NumberBase::Hex},
        {Repeat('1', 200), NumberBase::Binary},
        {Repeat('1', 1000), NumberBase::Hex},
        {Repeat('1', 800), NumberBase::Decimal},
        {Repeat('1', 850), NumberBase::Decimal},
        {Repeat('0', 5000) + "1000001", NumberBase::Decimal},
        {Repeat('0', 5000) + "1000001", NumberBase::Ascii},
        {Repeat('1', 700), AsciiWithHex},
        {Repeat('0', 150) + "1", AsciiWithHex},
        {Repeat('1', 5000), NumberBase::Ascii},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Starts 100 samples apart keep the record keys distinct and the frames of 51 samples from
        // overlapping.
        const uint64_t start = 100 * (i + 1);
        AddFrame(static_cast<int64_t>(start), static_cast<int64_t>(start + 50), ShiftDr);
        AddRecord(start, cases[i].bits, "");
        results.BuildBubbleText(i, ChannelId(0, 2), cases[i].base);
        const std::string full = BitsText(MakeBits(cases[i].bits), cases[i].base);
        ASSERT_EQ(Texts().size(), 1u) << i;
        // A text must be shorter than the limit, not equal to it. One that is too long still
        // counts as one text, but an empty one.
        EXPECT_EQ(Texts()[0], full.size() < ResultPieceLimit ? full : "") << i;
    }
}

// The table text ignores the frame's shift data and shows zero at eight bits.
TEST_F(JtagTexts, TableTextsAreTheZeroValueAndNotSupported) {
    AddFrame(0, 9, ShiftDr);
    results.BuildFrameTableText(0, NumberBase::Hex);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"0x00"}));
    results.BuildFrameTableText(0, NumberBase::Binary);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"0b00000000"}));
    results.BuildPacketTableText(0, NumberBase::Hex);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"not supported"}));
    // Index 5 refers to no transaction, and the answer is the same.
    results.BuildTransactionTableText(5, NumberBase::Decimal);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"not supported"}));
}

TEST(JtagDecodedTexts, ReversedDataRegisterShowsTheLastShiftedBitFirst) {
    JtagRun run;
    // Starting in Shift-DR makes the shift frame number 0 without any clocks to get there.
    run.analyzer->settings.initialState = ShiftDr;
    run.analyzer->settings.drBitOrder = LeastSignificantFirst;
    // Bits are taken on the first four edges, the fourth being the one that leaves the state. 1010
    // reversed is 0101, hence 0x05.
    run.wave.Clocks("00011", "1010");
    run.Decode();
    run.Results().BuildBubbleText(0, ChannelId(0, 2), NumberBase::Hex);
    EXPECT_STREQ(run.Results().HostBlock()->textArea, "0x05");
}

}  // namespace
