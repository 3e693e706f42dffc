#include "decimal_limbs.h"

#include <algorithm>
#include <cstdio>

#include <emmintrin.h>

#include "jtag_analyzer_results.h"

// Long lists are split in halves at bit counts of BaseBits * 2^j, so that the value is
// high * 2^m + low with the decimal 2^m taken from one table of squares. The products are
// number-theoretic transforms modulo three primes below 2^30, joined by the Chinese
// remainder theorem: exact, and about n log n. Short products are done column by column.
// All arithmetic is 32-bit with 64-bit products, as both targets are 32-bit x86.

namespace {

// ---- The quadratic way: value = value * 2^29 + next 29 bits, limb by limb ----

constexpr uint32_t LimbStepBits = 29;
// High word of ceil(2^84 / 5^9). For a 32-bit a, floor(a * this / 2^32) is
// floor(a * 2^29 / 10^9) or one less (the dropped low word adds less than 0.22), so the
// remainder a * 2^29 - quotient * 10^9 stays below 1.22 * 10^9.
constexpr uint32_t LimbStepReciprocal = 0x89705f41u;

// Multiplies the limbs by 2^29 and adds chunk (below 2^29). Limbs are left unnormalised,
// below 2.7 * 10^9 (a = 1.22 * 10^9 + 0.537 a has its fixed point below that), so each
// limb's quotient depends only on its own old value and no carry runs along the limbs.
// With no carry chain, four limbs at a time go through SSE2 (both builds have it): the
// quotients of a group, then each limb takes the quotient of the limb below it.
void ShiftInChunk(DecimalLimbs& limbs, uint32_t chunk) {
    uint32_t carry = chunk;
    uint32_t* const data = limbs.data();
    const size_t count = limbs.size();
    size_t i = 0;
    const __m128i reciprocal = _mm_set1_epi32(static_cast<int>(LimbStepReciprocal));
    const __m128i base = _mm_set1_epi32(static_cast<int>(DecimalLimbBase));
    const __m128i evenLanes = _mm_set_epi32(0, -1, 0, -1);
    const __m128i oddLanes = _mm_set_epi32(-1, 0, -1, 0);
    for (; i + 4 <= count; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // High words of a * reciprocal: lanes 0 and 2 from one multiply, 1 and 3 from another.
        const __m128i evenQuotients = _mm_srli_epi64(_mm_mul_epu32(a, reciprocal), 32);
        const __m128i oddQuotients = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(a, 32), reciprocal), oddLanes);
        const __m128i quotients = _mm_or_si128(evenQuotients, oddQuotients);
        // Low words of quotient * 10^9.
        const __m128i evenProducts = _mm_and_si128(_mm_mul_epu32(quotients, base), evenLanes);
        const __m128i oddProducts = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(quotients, 32), base), 32);
        const __m128i products = _mm_or_si128(evenProducts, oddProducts);
        // Each limb's carry is the quotient of the one below; the lowest takes `carry`.
        const __m128i carries = _mm_or_si128(_mm_slli_si128(quotients, 4), _mm_cvtsi32_si128(static_cast<int>(carry)));
        const __m128i result =
            _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(a, static_cast<int>(LimbStepBits)), products), carries);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), result);
        carry = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quotients, 12)));
    }
    for (; i < count; ++i) {
        const uint32_t a = data[i];
        const uint32_t quotient = static_cast<uint32_t>((uint64_t{a} * LimbStepReciprocal) >> 32);
        data[i] = (a << LimbStepBits) - quotient * DecimalLimbBase + carry;
        carry = quotient;
    }
    if (carry != 0) limbs.push_back(carry);
}

void NormaliseLimbs(DecimalLimbs& limbs) {
    uint32_t carry = 0;
    for (uint32_t& limb : limbs) {
        const uint32_t v = limb + carry;
        limb = v % DecimalLimbBase;
        carry = v / DecimalLimbBase;
    }
    if (carry != 0) limbs.push_back(carry);
}

void TrimLimbs(DecimalLimbs& limbs) {
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

// ---- Division by 10^9 without the library's 64-bit division ----

// floor(v / 10^9) = floor((v >> 9) / 5^9), and for n below 2^55 floor(n / 5^9) is
// floor(n * M / 2^76) with M = ceil(2^76 / 5^9): M * 5^9 - 2^76 is below 2^21.
uint64_t QuotientOfBillion(uint64_t v) {
    constexpr uint64_t Magic = 0x0089705F4136B4A6ull;
    const uint64_t n = v >> 9;
    const uint32_t a0 = static_cast<uint32_t>(n), a1 = static_cast<uint32_t>(n >> 32);
    constexpr uint32_t b0 = static_cast<uint32_t>(Magic), b1 = static_cast<uint32_t>(Magic >> 32);
    const uint64_t p00 = uint64_t{a0} * b0, p01 = uint64_t{a0} * b1;
    const uint64_t p10 = uint64_t{a1} * b0, p11 = uint64_t{a1} * b1;
    const uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
    const uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return high >> 12;
}

// The 96-bit value high * 2^64 + low (high below 10^9) split into its lowest limb and the
// quotient, which is below 2^64.
uint32_t SplitBillion(uint32_t high, uint64_t low, uint64_t& quotient) {
    const uint64_t upper = (uint64_t{high} << 32) | (low >> 32);
    const uint64_t q1 = QuotientOfBillion(upper);
    const uint32_t r1 = static_cast<uint32_t>(upper) - static_cast<uint32_t>(q1) * DecimalLimbBase;
    const uint64_t lower = (uint64_t{r1} << 32) | static_cast<uint32_t>(low);
    const uint64_t q0 = QuotientOfBillion(lower);
    quotient = (q1 << 32) + q0;
    return static_cast<uint32_t>(lower) - static_cast<uint32_t>(q0) * DecimalLimbBase;
}

// ---- Short products, column by column ----

// Column sums of up to 2^32 products below 10^18 are kept in 96 bits.
void MultiplyColumns(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out) {
    uint64_t carry = 0;
    for (size_t k = 0; k + 1 < na + nb; ++k) {
        uint64_t low = carry;
        uint32_t high = 0;
        const size_t first = k >= na ? k - na + 1 : 0;
        const size_t last = std::min(k, nb - 1);
        for (size_t j = first; j <= last; ++j) {
            const uint64_t product = uint64_t{a[k - j]} * b[j];
            low += product;
            high += low < product ? 1u : 0u;
        }
        out[k] = SplitBillion(high, low, carry);
    }
    out[na + nb - 1] = static_cast<uint32_t>(carry);  // the product fits: below 10^9
}

// ---- Long products: transforms modulo three primes ----

struct NttPrime {
    uint32_t p;
    uint32_t generator;
};
// p - 1 is a multiple of 2^23, 2^25 and 2^26: transforms up to 2^23 points.
constexpr NttPrime Primes[3] = {{998244353u, 3}, {167772161u, 3}, {469762049u, 3}};
static_assert(DecimalTransformBits <= 23);

// Montgomery arithmetic with R = 2^32 for one prime below 2^30.
class Montgomery {
public:
    explicit Montgomery(uint32_t prime) : p_(prime) {
        uint32_t inverse = prime;  // Newton: each step doubles the correct low bits
        for (int i = 0; i < 4; ++i) inverse *= 2u - prime * inverse;
        negInverse_ = 0u - inverse;
        const uint64_t r = (uint64_t{1} << 32) % prime;
        r2_ = static_cast<uint32_t>(r * r % prime);
    }
    uint32_t Prime() const { return p_; }
    // t below p * 2^32: t / 2^32 mod p.
    uint32_t Reduce(uint64_t t) const {
        const uint32_t m = static_cast<uint32_t>(t) * negInverse_;
        const uint64_t sum = t + uint64_t{m} * p_;  // below 2^64: t and m p are below p 2^32
        const uint32_t u = static_cast<uint32_t>(sum >> 32);
        return u >= p_ ? u - p_ : u;
    }
    uint32_t Multiply(uint32_t a, uint32_t b) const { return Reduce(uint64_t{a} * b); }
    uint32_t ToForm(uint32_t a) const { return Reduce(uint64_t{a} * r2_); }  // a below 2^32
    uint32_t Add(uint32_t a, uint32_t b) const {
        const uint32_t s = a + b;
        return s >= p_ ? s - p_ : s;
    }
    uint32_t Subtract(uint32_t a, uint32_t b) const { return a >= b ? a - b : a + p_ - b; }
    uint32_t Power(uint32_t formBase, uint64_t exponent) const {
        uint32_t result = ToForm(1);
        for (; exponent != 0; exponent >>= 1) {
            if (exponent & 1) result = Multiply(result, formBase);
            formBase = Multiply(formBase, formBase);
        }
        return result;
    }

private:
    uint32_t p_;
    uint32_t negInverse_;
    uint32_t r2_;
};

// Roots for transforms of up to 2^bits points of each prime, grown as longer products come:
// entry h + j (0 <= j < h, h a power of two) is w^j for w a primitive (2h)-th root of
// unity in Montgomery form, the same for every transform length, so one table serves all.
class TransformTables {
public:
    TransformTables() : arithmetic_{Montgomery(Primes[0].p), Montgomery(Primes[1].p), Montgomery(Primes[2].p)} {}

    void Reserve(uint32_t bits) {
        if (bits <= bits_) return;
        const uint32_t n = 1u << bits;
        for (size_t i = 0; i < 3; ++i) {
            const Montgomery& m = arithmetic_[i];
            std::vector<uint32_t>& roots = roots_[i];
            std::vector<uint32_t>& inverse = inverseRoots_[i];
            roots.resize(n);
            inverse.resize(n);
            const uint32_t g = m.ToForm(Primes[i].generator);
            for (uint32_t h = 1u << bits_; h < n; h <<= 1) {
                const uint32_t w = m.Power(g, (m.Prime() - 1) / (2 * h));
                uint32_t value = m.ToForm(1);
                for (uint32_t j = 0; j < h; ++j) {
                    roots[h + j] = value;
                    value = m.Multiply(value, w);
                }
                // w^-j = w^(2h - j) = -w^(h - j), since w^h = -1.
                inverse[h] = roots[h];
                for (uint32_t j = 1; j < h; ++j) inverse[h + j] = m.Prime() - roots[2 * h - j];
            }
        }
        bits_ = bits;
    }
    const Montgomery& Arithmetic(size_t prime) const { return arithmetic_[prime]; }
    const uint32_t* Roots(size_t prime) const { return roots_[prime].data(); }
    const uint32_t* InverseRoots(size_t prime) const { return inverseRoots_[prime].data(); }

private:
    Montgomery arithmetic_[3];
    std::vector<uint32_t> roots_[3]{std::vector<uint32_t>(1), std::vector<uint32_t>(1), std::vector<uint32_t>(1)};
    std::vector<uint32_t> inverseRoots_[3]{std::vector<uint32_t>(1), std::vector<uint32_t>(1),
                                           std::vector<uint32_t>(1)};
    uint32_t bits_ = 0;
};

// The arithmetic is taken by value in the loops below: held in a reference, its members
// would be read again after every store into x, which might alias them.

// Forward: natural order in, bit-reversed order out.
void Forward(const Montgomery m, const uint32_t* roots, uint32_t* x, uint32_t n) {
    for (uint32_t h = n / 2; h >= 1; h >>= 1) {
        for (uint32_t s = 0; s < n; s += 2 * h) {
            uint32_t* lo = x + s;
            uint32_t* hi = x + s + h;
            const uint32_t* w = roots + h;
            for (uint32_t j = 0; j < h; ++j) {
                const uint32_t u = lo[j], v = hi[j];
                lo[j] = m.Add(u, v);
                hi[j] = m.Multiply(m.Subtract(u, v), w[j]);
            }
        }
    }
}

// Inverse: bit-reversed order in, natural order out, not yet divided by n.
void Inverse(const Montgomery m, const uint32_t* roots, uint32_t* x, uint32_t n) {
    for (uint32_t h = 1; h < n; h <<= 1) {
        for (uint32_t s = 0; s < n; s += 2 * h) {
            uint32_t* lo = x + s;
            uint32_t* hi = x + s + h;
            const uint32_t* w = roots + h;
            for (uint32_t j = 0; j < h; ++j) {
                const uint32_t u = lo[j], v = m.Multiply(hi[j], w[j]);
                lo[j] = m.Add(u, v);
                hi[j] = m.Subtract(u, v);
            }
        }
    }
}

// The cyclic convolution of a and b (2^bits points, enough for na + nb - 1) modulo one
// prime, as plain residues.
std::vector<uint32_t> ConvolutionModulo(const TransformTables& tables, size_t prime, const uint32_t* a, size_t na,
                                        const uint32_t* b, size_t nb, uint32_t bits) {
    const Montgomery m = tables.Arithmetic(prime);
    const uint32_t n = 1u << bits;
    std::vector<uint32_t> fa(n, 0);
    for (size_t i = 0; i < na; ++i) fa[i] = m.ToForm(a[i]);
    Forward(m, tables.Roots(prime), fa.data(), n);
    if (a == b && na == nb) {
        for (uint32_t i = 0; i < n; ++i) fa[i] = m.Multiply(fa[i], fa[i]);
    } else {
        std::vector<uint32_t> fb(n, 0);
        for (size_t i = 0; i < nb; ++i) fb[i] = m.ToForm(b[i]);
        Forward(m, tables.Roots(prime), fb.data(), n);
        for (uint32_t i = 0; i < n; ++i) fa[i] = m.Multiply(fa[i], fb[i]);
    }
    Inverse(m, tables.InverseRoots(prime), fa.data(), n);
    // Reduce(x * n^-1) leaves Montgomery form and divides by n at once.
    const uint32_t nInverse = m.Reduce(m.Power(m.ToForm(n), m.Prime() - 2));
    for (uint32_t i = 0; i < n; ++i) fa[i] = m.Reduce(uint64_t{fa[i]} * nInverse);
    return fa;
}

// Every coefficient of the product is below min(na, nb) * 10^18 < p1 p2 p3 (about
// 7.9 * 10^25) for the lengths a transform can hold, so the residues name it exactly:
// c = x1 + p1 t2 + p1 p2 t3 (Garner), with t2 below p2 and t3 below p3.
void MultiplyByTransforms(TransformTables& tables, const uint32_t* a, size_t na, const uint32_t* b, size_t nb,
                          uint32_t* out, uint32_t bits) {
    tables.Reserve(bits);
    const std::vector<uint32_t> r1 = ConvolutionModulo(tables, 0, a, na, b, nb, bits);
    const std::vector<uint32_t> r2 = ConvolutionModulo(tables, 1, a, na, b, nb, bits);
    const std::vector<uint32_t> r3 = ConvolutionModulo(tables, 2, a, na, b, nb, bits);
    const Montgomery m2 = tables.Arithmetic(1);
    const Montgomery m3 = tables.Arithmetic(2);
    const uint32_t p1 = Primes[0].p, p2 = Primes[1].p, p3 = Primes[2].p;
    // Multiply(x, ToForm(c)) is x * c mod p, plain in and out.
    const uint32_t p1InverseModP2 = m2.ToForm(m2.Reduce(m2.Power(m2.ToForm(p1 % p2), p2 - 2)));
    const uint32_t p1ModP3 = m3.ToForm(p1 % p3);
    const uint64_t p1p2 = uint64_t{p1} * p2;
    const uint32_t p1p2InverseModP3 =
        m3.ToForm(m3.Reduce(m3.Power(m3.Multiply(m3.ToForm(p1 % p3), m3.ToForm(p2 % p3)), p3 - 2)));
    const uint32_t p1p2Low = static_cast<uint32_t>(p1p2), p1p2High = static_cast<uint32_t>(p1p2 >> 32);

    uint64_t carry = 0;
    const size_t count = na + nb;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t x1 = r1[k], x2 = r2[k], x3 = r3[k];
        const uint32_t t2 = m2.Multiply(m2.Subtract(x2, x1 % p2), p1InverseModP2);
        const uint64_t partial = x1 + uint64_t{p1} * t2;  // below p1 p2 < 2^58
        const uint32_t partialModP3 = m3.Add(x1 % p3, m3.Multiply(t2 % p3, p1ModP3));
        const uint32_t t3 = m3.Multiply(m3.Subtract(x3, partialModP3), p1p2InverseModP3);
        // 96-bit sum: partial + p1p2 * t3 + carry.
        const uint64_t lowProduct = uint64_t{p1p2Low} * t3;
        const uint64_t highProduct = uint64_t{p1p2High} * t3 + (lowProduct >> 32);
        uint64_t low = (highProduct << 32) | static_cast<uint32_t>(lowProduct);
        uint32_t high = static_cast<uint32_t>(highProduct >> 32);
        low += partial;
        high += low < partial ? 1u : 0u;
        low += carry;
        high += low < carry ? 1u : 0u;
        out[k] = SplitBillion(high, low, carry);
    }
}

uint32_t TransformBitsFor(size_t length) {
    uint32_t bits = 0;
    while ((size_t{1} << bits) < length) ++bits;
    return bits;
}

void AddInto(uint32_t* target, size_t length, const uint32_t* addend, size_t count) {
    uint32_t carry = 0;
    size_t i = 0;
    for (; i < count; ++i) {
        const uint32_t s = target[i] + addend[i] + carry;  // below 2 * 10^9 + 1 < 2^32
        carry = s >= DecimalLimbBase ? 1u : 0u;
        target[i] = carry ? s - DecimalLimbBase : s;
    }
    for (; carry != 0 && i < length; ++i) {
        const uint32_t s = target[i] + 1;
        carry = s == DecimalLimbBase ? 1u : 0u;
        target[i] = carry ? 0 : s;
    }
}

// Adds a * b into out, which holds room (at least na + nb limbs) for the carries of the
// sum, for either order of the lengths.
void MultiplyInto(TransformTables& tables, const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out,
                  size_t room, uint32_t transformBits) {
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb == 0) return;
    if (nb < DecimalTransformLimbs) {
        std::vector<uint32_t> product(na + nb);
        MultiplyColumns(a, na, b, nb, product.data());
        AddInto(out, room, product.data(), product.size());
        return;
    }
    const size_t transformLimit = size_t{1} << transformBits;
    if (na + nb <= transformLimit) {
        std::vector<uint32_t> product(na + nb);
        MultiplyByTransforms(tables, a, na, b, nb, product.data(), TransformBitsFor(na + nb));
        AddInto(out, room, product.data(), product.size());
        return;
    }
    // Too long for one transform: the longer factor in halves.
    const size_t half = na / 2;
    MultiplyInto(tables, a, half, b, nb, out, room, transformBits);
    MultiplyInto(tables, a + half, na - half, b, nb, out + half, room - half, transformBits);
}

// ---- Joining halves ----

constexpr size_t BaseBits = DecimalHalvingBits;
static_assert(BaseBits % LimbStepBits == 0, "the first power is made by 29-bit steps");

// What one conversion keeps between its products.
struct Conversion {
    TransformTables tables;
    std::vector<DecimalLimbs> powers;  // powers[j] is 2^(BaseBits * 2^j), grown as needed
};

void Multiply(Conversion& conversion, const DecimalLimbs& a, const DecimalLimbs& b, DecimalLimbs& out) {
    out.assign(a.size() + b.size(), 0);
    MultiplyInto(conversion.tables, a.data(), a.size(), b.data(), b.size(), out.data(), out.size(),
                 DecimalTransformBits);
}

const DecimalLimbs& PowerAt(Conversion& conversion, size_t level) {
    std::vector<DecimalLimbs>& powers = conversion.powers;
    if (powers.empty()) {
        DecimalLimbs first{1};
        for (size_t i = 0; i < BaseBits / LimbStepBits; ++i) ShiftInChunk(first, 0);
        NormaliseLimbs(first);
        TrimLimbs(first);
        powers.push_back(std::move(first));
    }
    while (powers.size() <= level) {
        DecimalLimbs square;
        Multiply(conversion, powers.back(), powers.back(), square);
        TrimLimbs(square);
        powers.push_back(std::move(square));
    }
    return powers[level];
}

// bits [from, from + count), count at most BaseBits * 2^(level + 1).
DecimalLimbs Convert(Conversion& conversion, const BitList& bits, size_t from, size_t count, size_t level) {
    if (count <= BaseBits) return SchoolbookDecimalLimbs(bits, from, count);
    while (level > 0 && count <= BaseBits << level) --level;
    const size_t lowCount = BaseBits << level;
    const DecimalLimbs high = Convert(conversion, bits, from, count - lowCount, level);
    DecimalLimbs low = level == 0 ? SchoolbookDecimalLimbs(bits, from + count - lowCount, lowCount)
                                  : Convert(conversion, bits, from + count - lowCount, lowCount, level - 1);
    if (high.empty()) return low;
    DecimalLimbs value;
    Multiply(conversion, high, PowerAt(conversion, level), value);
    if (value.size() < low.size()) value.resize(low.size(), 0);
    AddInto(value.data(), value.size(), low.data(), low.size());
    TrimLimbs(value);
    return value;
}

}  // namespace

DecimalLimbs SchoolbookDecimalLimbs(const BitList& bits, size_t from, size_t count) {
    DecimalLimbs limbs;
    limbs.reserve(count / LimbStepBits + 2);
    const uint32_t head = static_cast<uint32_t>(count % LimbStepBits);
    limbs.push_back(head != 0 ? static_cast<uint32_t>(bits.Pack(from, head)) : 0u);
    for (size_t index = from + head; index < from + count; index += LimbStepBits) {
        ShiftInChunk(limbs, static_cast<uint32_t>(bits.Pack(index, LimbStepBits)));
    }
    NormaliseLimbs(limbs);
    TrimLimbs(limbs);
    return limbs;
}

DecimalLimbs DecimalLimbsOf(const BitList& bits, size_t from, size_t count) {
    if (count <= BaseBits) return SchoolbookDecimalLimbs(bits, from, count);
    size_t level = 0;
    while (count > BaseBits << (level + 1)) ++level;
    Conversion conversion;
    return Convert(conversion, bits, from, count, level);
}

void MultiplyDecimal(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out,
                     uint32_t transformBits) {
    std::fill(out, out + na + nb, 0u);
    TransformTables tables;
    MultiplyInto(tables, a, na, b, nb, out, na + nb, std::min(transformBits, DecimalTransformBits));
}

std::string DecimalDigits(const DecimalLimbs& limbs) {
    size_t top = limbs.size();
    while (top > 0 && limbs[top - 1] == 0) --top;
    if (top == 0) return "0";
    std::string text;
    text.reserve(top * DecimalLimbDigits + 1);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(limbs[top - 1]));
    text += digits;
    for (size_t i = top - 1; i-- > 0;) {
        uint32_t limb = limbs[i];
        for (int d = DecimalLimbDigits - 1; d >= 0; --d) {
            digits[d] = static_cast<char>('0' + limb % 10);
            limb /= 10;
        }
        text.append(digits, DecimalLimbDigits);
    }
    return text;
}
