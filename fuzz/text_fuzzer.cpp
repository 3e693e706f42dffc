// The text routines on any value, base, width and length: FormatNumber and FormatTime
// stay inside their destinations (each exactly its capacity, so a sanitizer sees one byte
// past it), and BitsText of any length agrees with itself under a limit and, in
// decimal, with plain long multiplication.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <analyzer_framework/text.h>

#include "bits_text.h"
#include "fuzzed_input.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::abort();
}

// Decimal digits of the bits, element 0 most significant, by doubling a digit string.
std::string ReferenceDecimal(const BitList& bits) {
    std::string digits = "0";  // least significant digit first
    for (size_t i = 0; i < bits.Size(); ++i) {
        int carry = bits.At(i);
        for (char& digit : digits) {
            const int value = (digit - '0') * 2 + carry;
            digit = static_cast<char>('0' + value % 10);
            carry = value / 10;
        }
        if (carry != 0) digits += static_cast<char>('0' + carry);
    }
    return std::string(digits.rbegin(), digits.rend());
}

void CheckNumbers(FuzzedInput& input) {
    const uint64_t value = input.Word64();
    const auto base = static_cast<NumberBase>(input.Byte() % 6);
    const uint32_t minimumBits = input.Byte() < 0xF0 ? input.Byte() % 80 : input.Word32();
    const uint32_t maximumDigits = input.Byte() < 0xF0 ? input.Byte() % 80 : input.Word32();
    auto number = std::make_unique<char[]>(NumberTextCapacity);
    FormatNumber(value, base, minimumBits, number.get(), maximumDigits);
    if (std::memchr(number.get(), 0, NumberTextCapacity) == nullptr) Fail("FormatNumber left no terminator");

    const auto sample = static_cast<int64_t>(input.Word64());
    const auto reference = static_cast<int64_t>(input.Word64());
    const uint8_t rateChoice = input.Byte();
    const uint32_t rate = rateChoice < 0x40 ? 0 : rateChoice < 0x80 ? 0xFFFFFFFFu : input.Word32();
    auto time = std::make_unique<char[]>(TimeTextCapacity);
    FormatTime(sample, reference, rate, time.get());
    const void* end = std::memchr(time.get(), 0, TimeTextCapacity);
    if (end == nullptr || static_cast<const char*>(end) - time.get() > 32)
        Fail("FormatTime wrote more than 32 characters");
}

void CheckBits(FuzzedInput& input) {
    const auto base = static_cast<NumberBase>(input.Byte() % 6);
    const size_t limit = input.Byte() < 0x80 ? SIZE_MAX : input.Byte() * 4 + 1;
    // Up to 8 bits per remaining byte; the first byte trims the tail, so any length occurs.
    const uint8_t trim = input.Byte() % 8;
    BitList bits;
    while (!input.Empty()) {
        const uint8_t byte = input.Byte();
        for (int i = 7; i >= 0; --i) bits.PushBack(((byte >> i) & 1) != 0);
    }
    BitList trimmed;
    const size_t length = bits.Size() > trim ? bits.Size() - trim : 0;
    for (size_t i = 0; i < length; ++i) trimmed.PushBack(bits.At(i) != 0);

    const std::string full = BitsText(trimmed, base);
    const std::string limited = BitsText(trimmed, base, limit);
    if (full.size() < limit ? limited != full : limited.size() < limit) Fail("limited text disagrees", limited);
    if (base == NumberBase::Decimal && trimmed.Size() > 64 && trimmed.Size() <= 2048) {
        const std::string expected = ReferenceDecimal(trimmed);
        if (DecimalBitsText(trimmed) != expected) Fail("decimal text differs from", expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedInput input(data, size);
    CheckNumbers(input);
    CheckBits(input);
    return 0;
}
