// Exact decimal values of shifted bit lists of any length, in limbs of 10^9 (least
// significant first, every limb below 10^9). Long lists are converted by halves and joined
// with products by number-theoretic transforms, so the time grows as about n log^2 n
// instead of n^2 (a 4M-bit shift in about half a second).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BitList;

constexpr uint32_t DecimalLimbBase = 1000000000u;
constexpr uint32_t DecimalLimbDigits = 9;

using DecimalLimbs = std::vector<uint32_t>;

// The value of bits [from, from + count) (element `from` most significant), one limb pass
// per 29 bits: quadratic, for short lists and as the reference of the fast way.
DecimalLimbs SchoolbookDecimalLimbs(const BitList& bits, size_t from, size_t count);
// The same value, long lists split in halves (quadratic only below a few thousand bits).
DecimalLimbs DecimalLimbsOf(const BitList& bits, size_t from, size_t count);

// Lists up to this many bits are converted the quadratic way; longer ones are split at
// this many bits times a power of two.
constexpr size_t DecimalHalvingBits = 29 * 128;
// Products whose shorter factor has fewer limbs are done column by column; longer ones by
// transforms of at most 2^DecimalTransformBits points, longer factors split to fit.
constexpr size_t DecimalTransformLimbs = 96;
constexpr uint32_t DecimalTransformBits = 23;

// out[0, na + nb) = a * b for limbs below 10^9; out may not overlap a or b. A smaller
// transformBits lets tests reach the split of factors too long for one transform.
void MultiplyDecimal(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out,
                     uint32_t transformBits = DecimalTransformBits);

// The digits without leading zeros ("0" for no limbs or only zero limbs).
std::string DecimalDigits(const DecimalLimbs& limbs);
