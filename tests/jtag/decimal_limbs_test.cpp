// The fast decimal conversion of long shifts against plain ways: products of limbs against
// one product at a time, conversions by halves against the one-pass conversion, and the
// texts against digit-by-digit doubling, at the lengths where the ways change.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits_text.h"
#include "decimal_limbs.h"
#include "jtag_run.h"

namespace {

// One product at a time, each carried at once: slow but plain.
std::vector<uint32_t> PlainProduct(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<uint32_t> out(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            const uint64_t t = uint64_t{a[i]} * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<uint32_t>(t % DecimalLimbBase);
            carry = t / DecimalLimbBase;
        }
        for (size_t k = i + b.size(); carry != 0; ++k) {
            const uint64_t t = out[k] + carry;
            out[k] = static_cast<uint32_t>(t % DecimalLimbBase);
            carry = t / DecimalLimbBase;
        }
    }
    return out;
}

std::vector<uint32_t> RandomLimbs(std::mt19937& random, size_t count, int kind) {
    std::vector<uint32_t> limbs(count);
    for (uint32_t& limb : limbs) {
        switch (kind) {
            case 0: limb = random() % DecimalLimbBase; break;
            case 1: limb = DecimalLimbBase - 1; break;  // every column at its largest
            default: limb = random() % 8 == 0 ? random() % DecimalLimbBase : 0; break;
        }
    }
    return limbs;
}

TEST(DecimalLimbs, ProductsMatchOneProductAtATime) {
    std::mt19937 random(2024);
    const size_t t = DecimalTransformLimbs;
    struct Sizes {
        size_t a, b;
    };
    // Around the change to transforms, unbalanced, and long enough for several levels.
    const Sizes sizes[] = {{1, 1},     {t - 1, t - 1}, {t, t},      {t - 1, 3000}, {t, t + 1},
                           {t + 1, 5}, {257, 255},     {1000, 999}, {1, 4000},     {2500, 3100}};
    for (const Sizes& s : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::to_string(s.a) + " x " + std::to_string(s.b) + " kind " + std::to_string(kind));
            const std::vector<uint32_t> a = RandomLimbs(random, s.a, kind);
            const std::vector<uint32_t> b = RandomLimbs(random, s.b, kind);
            const std::vector<uint32_t> expected = PlainProduct(a, b);
            std::vector<uint32_t> got(a.size() + b.size(), 7);
            MultiplyDecimal(a.data(), a.size(), b.data(), b.size(), got.data());
            EXPECT_EQ(got, expected);
            // Factors too long for one transform of 2^9 points are split to fit.
            std::fill(got.begin(), got.end(), 7);
            MultiplyDecimal(a.data(), a.size(), b.data(), b.size(), got.data(), 9);
            EXPECT_EQ(got, expected);
        }
    }
}

BitList RandomBits(std::mt19937& random, size_t count, unsigned density) {
    BitList bits;
    for (size_t i = 0; i < count; ++i) bits.PushBack(random() % 4 < density);
    return bits;
}

TEST(DecimalLimbs, ConversionByHalvesMatchesTheOnePassConversion) {
    std::mt19937 random(99);
    const size_t h = DecimalHalvingBits;
    // The quadratic way's 29-bit steps and 64-bit words, each place where a list is split
    // in halves, and random lengths of up to 300k bits (several levels of halves).
    std::vector<size_t> lengths = {0,     1, 28,    29,    30,        64,        65,       128,
                                   h - 1, h, h + 1, 2 * h, 2 * h + 1, 4 * h - 1, 4 * h + 3};
    for (int i = 0; i < 8; ++i) lengths.push_back(1 + random() % 300000);
    for (size_t n : lengths) {
        for (unsigned density : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::to_string(n) + " bits, density " + std::to_string(density));
            const BitList bits = RandomBits(random, n + 5, density);
            // From an odd offset, so that lists start inside a packed word.
            EXPECT_EQ(DecimalLimbsOf(bits, 5, n), SchoolbookDecimalLimbs(bits, 5, n));
        }
    }
}

// Decimal digits by repeated doubling, one digit per character: slow but plain.
std::string DecimalByDoubling(const BitList& bits) {
    std::string digits = "0";
    for (size_t b = 0; b < bits.Size(); ++b) {
        int carry = bits.At(b);
        for (size_t i = digits.size(); i-- > 0;) {
            const int v = 2 * (digits[i] - '0') + carry;
            digits[i] = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        if (carry) digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
    return digits;
}

TEST(DecimalLimbs, TextsAcrossTheSplitsMatchDigitByDigitDoubling) {
    std::mt19937 random(5);
    const size_t h = DecimalHalvingBits;
    for (size_t n : {size_t{64}, size_t{65}, h, h + 1, 2 * h + 1, 3 * h + 17}) {
        for (unsigned density : {1u, 3u, 4u}) {
            SCOPED_TRACE(std::to_string(n) + " bits, density " + std::to_string(density));
            BitList bits;
            for (int i = 0; i < 40; ++i) bits.PushBack(false);  // leading zeros are no digits
            for (size_t i = 0; i < n; ++i) bits.PushBack(random() % 4 < density);
            EXPECT_EQ(DecimalBitsText(bits), DecimalByDoubling(bits));
        }
    }
}

}  // namespace
