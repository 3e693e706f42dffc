#include "capture/raw_inflate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capture {
namespace {

constexpr size_t Window = 32768;
constexpr size_t OutPiece = size_t{1} << 20;
constexpr size_t OutSlack = 258 + 64;  // a whole match and the 32-byte steps past its end
constexpr size_t InPiece = size_t{1} << 18;
constexpr size_t InKeep = 16;        // bytes kept before the read position on a refill
constexpr size_t PaddingLimit = 64;  // zero bytes read past the end before it is called cut

// A table entry: bits 0-4 the bits to take, 5-7 the kind, 8-11 extra bits (or the bits
// of a subtable), 16-31 the value (a literal, a base, or a subtable's offset).
enum Kind : uint32_t { Literal = 0, Length = 1, EndOfBlock = 2, Subtable = 3, Invalid = 4, Distance = 5 };
constexpr uint32_t Entry(uint32_t bits, Kind kind, uint32_t extra, uint32_t value) {
    return bits | uint32_t{kind} << 5 | extra << 8 | value << 16;
}
inline uint32_t BitsOf(uint32_t e) { return e & 31; }
inline uint32_t KindOf(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t ExtraOf(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t ValueOf(uint32_t e) { return e >> 16; }

constexpr uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned LiteralBits = 11, DistanceBits = 8, CodeLengthBits = 7;
// Each subtable holds at most 2^(15 - root bits) entries, one subtable per code longer
// than the root at most.
constexpr size_t LiteralTableSize = (size_t{1} << LiteralBits) + 288 * (size_t{1} << (15 - LiteralBits));
constexpr size_t DistanceTableSize = (size_t{1} << DistanceBits) + 32 * (size_t{1} << (15 - DistanceBits));

// The entry a symbol's code leads to.
using SymbolEntry = uint32_t (*)(unsigned symbol, unsigned bits);
uint32_t LiteralEntry(unsigned symbol, unsigned bits) {
    if (symbol < 256) return Entry(bits, Literal, 0, symbol);
    if (symbol == 256) return Entry(bits, EndOfBlock, 0, 0);
    if (symbol < 286) return Entry(bits, Length, LengthExtra[symbol - 257], LengthBase[symbol - 257]);
    return Entry(bits, Invalid, 0, 0);
}
uint32_t DistanceEntry(unsigned symbol, unsigned bits) {
    if (symbol < 30) return Entry(bits, Distance, DistanceExtra[symbol], DistanceBase[symbol]);
    return Entry(bits, Invalid, 0, 0);
}
uint32_t CodeLengthEntry(unsigned symbol, unsigned bits) { return Entry(bits, Literal, 0, symbol); }

// Canonical Huffman codes from their lengths into a root table of `rootBits` with
// subtables for longer codes. The set must be complete, except a single code of length 1
// where `single` allows it (as zlib does for literals and distances); no codes at all give
// a table of invalid entries. False otherwise.
bool BuildTable(const uint8_t* lengths, unsigned count, unsigned rootBits, SymbolEntry entryOf, uint32_t* table,
                size_t tableSize, bool single = true) {
    unsigned counts[16] = {};
    for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    unsigned maxLength = 15;
    while (maxLength > 0 && counts[maxLength] == 0) --maxLength;
    const uint32_t invalid = Entry(0, Invalid, 0, 0);
    std::fill(table, table + (size_t{1} << rootBits), invalid);
    if (maxLength == 0) return true;
    int left = 1;
    for (unsigned length = 1; length <= 15; ++length) {
        left = (left << 1) - static_cast<int>(counts[length]);
        if (left < 0) return false;  // over-subscribed
    }
    if (left > 0 && (!single || maxLength != 1)) return false;  // incomplete
    // Symbols in canonical order: by length, then by symbol.
    unsigned offsets[16] = {}, sorted[288];
    for (unsigned length = 1; length < 15; ++length) offsets[length + 1] = offsets[length] + counts[length];
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s]) sorted[offsets[lengths[s]]++] = s;
    unsigned total = 0;
    for (unsigned length = 1; length <= 15; ++length) total += counts[length];

    const uint32_t rootMask = (1u << rootBits) - 1;
    size_t next = size_t{1} << rootBits;  // where the next subtable goes
    uint32_t code = 0;                    // the canonical code, first bit highest
    unsigned length = 1;
    uint32_t currentPrefix = UINT32_MAX;
    size_t subtable = 0;
    unsigned subBits = 0;
    for (unsigned i = 0; i < total; ++i) {
        unsigned symbol = sorted[i];
        while (lengths[symbol] != length) {
            code <<= 1;
            ++length;
        }
        uint32_t reversed = 0;
        for (unsigned b = 0; b < length; ++b) reversed |= ((code >> b) & 1u) << (length - 1 - b);
        uint32_t entry = entryOf(symbol, length);
        if (length <= rootBits) {
            for (uint32_t at = reversed; at <= rootMask; at += 1u << length) table[at] = entry;
        } else {
            uint32_t prefix = reversed & rootMask;
            if (prefix != currentPrefix) {
                // The subtable's bits: enough for the codes that share this prefix.
                unsigned bits = length - rootBits;
                int room = 1 << bits;
                while (bits + rootBits < maxLength) {
                    room -= static_cast<int>(counts[bits + rootBits]);
                    if (room <= 0) break;
                    ++bits;
                    room <<= 1;
                }
                subBits = bits;
                subtable = next;
                next += size_t{1} << subBits;
                if (next > tableSize) return false;
                std::fill(table + subtable, table + next, invalid);
                table[prefix] = Entry(rootBits, Subtable, subBits, static_cast<uint32_t>(subtable));
                currentPrefix = prefix;
            }
            for (uint32_t at = reversed >> rootBits; at < (1u << subBits); at += 1u << (length - rootBits))
                table[subtable + at] = entry;
        }
        --counts[length];
        ++code;
    }
    return true;
}

class Inflater {
public:
    Inflater(const std::function<size_t(uint8_t*, size_t)>& input,
             const std::function<bool(const uint8_t*, size_t)>& output, uint64_t limit)
        : input_(input),
          output_(output),
          limit_(limit),
          in_(new uint8_t[InKeep + InPiece + PaddingLimit + 8]),
          out_(new uint8_t[Window + OutPiece + OutSlack]) {}

    InflateResult Run() {
        at_ = limitEnd_ = realEnd_ = in_.get() + InKeep;
        write_ = outStart_ = out_.get() + Window;
        bool last = false;
        while (!last && result_.error.empty() && !result_.stopped) {
            if (!Refill()) break;
            last = bits_ & 1;
            uint32_t type = static_cast<uint32_t>(bits_ >> 1) & 3;
            Take(3);
            if (type == 0) Stored();
            else if (type == 1) Fixed();
            else if (type == 2) Dynamic();
            else Fail("invalid block type");
        }
        if (result_.error.empty() && !result_.stopped) {
            // The bytes used must all lie inside the stream.
            const uint8_t* used = at_ - count_ / 8;
            if (used > realEnd_) Fail("the stream is cut short");
            else Flush();
        }
        return result_;
    }

private:
    void Fail(const char* what) {
        if (result_.error.empty()) result_.error = what;
    }
    // At least 24 bits in the buffer; past the end of the input, zero bytes (up to a few).
    // The buffer is a 32-bit word: shifts of a 64-bit one take several instructions each
    // on a 32-bit target, and a symbol takes up to four of them.
    bool Refill() {
        while (limitEnd_ - at_ < 4)
            if (!MoreInput()) return false;
        QuickRefill();
        return true;
    }
    // Refill where four input bytes are known to be there: the whole bytes that fit are
    // taken, so that the bits in the buffer are always those of the bytes before at_.
    void QuickRefill() {
        uint32_t word;
        std::memcpy(&word, at_, 4);
        bits_ |= word << count_;
        at_ += (31 - count_) >> 3;
        count_ |= 24;
    }
    bool MoreInput() {
        if (!inputDone_) {
            size_t kept = static_cast<size_t>(limitEnd_ - at_);
            size_t behind = std::min<size_t>(InKeep, static_cast<size_t>(at_ - in_.get()));
            std::memmove(in_.get() + InKeep - behind, at_ - behind, kept + behind);
            at_ = in_.get() + InKeep;
            limitEnd_ = at_ + kept;
            size_t got = input_(const_cast<uint8_t*>(limitEnd_), InPiece - kept);
            limitEnd_ += got;
            realEnd_ = limitEnd_;
            if (got > 0) return true;
            inputDone_ = true;
        }
        // Past the end: zeros, so that the bit buffer may look ahead; bytes used from them
        // make the stream cut short.
        if (padding_ >= PaddingLimit) {
            Fail("the stream is cut short");
            return false;
        }
        std::memset(const_cast<uint8_t*>(limitEnd_), 0, 8);
        limitEnd_ += 8;
        padding_ += 8;
        return true;
    }
    void Take(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    uint32_t Peek(unsigned n) const { return bits_ & ((1u << n) - 1); }

    // Hands on what is past the window and keeps the last 32 KiB as history.
    void Flush() {
        const uint8_t* from = out_.get() + Window;
        size_t count = static_cast<size_t>(write_ - from);
        if (count > 0) {
            if (result_.produced + count > limit_) {
                result_.overLimit = true;
                Fail("the stream gives more bytes than declared");
                return;
            }
            result_.produced += count;
            if (!output_(from, count)) result_.stopped = true;
        }
        size_t history = std::min<size_t>(Window, static_cast<size_t>(write_ - outStart_));
        std::memmove(out_.get() + Window - history, write_ - history, history);
        outStart_ = out_.get() + Window - history;
        write_ = out_.get() + Window;
    }
    bool RoomOrFlush() {
        if (write_ >= out_.get() + Window + OutPiece) Flush();
        return result_.error.empty() && !result_.stopped;
    }

    void Stored() {
        Take(count_ & 7);
        // The bytes already in the bit buffer are given back to the input.
        at_ -= count_ / 8;
        bits_ = 0;
        count_ = 0;
        uint8_t header[4];
        if (!ReadBytes(header, 4)) return;
        uint32_t length = header[0] | header[1] << 8, inverse = header[2] | header[3] << 8;
        if ((length ^ 0xFFFFu) != inverse) return Fail("invalid stored block lengths");
        while (length > 0) {
            if (!RoomOrFlush()) return;
            size_t room = static_cast<size_t>(out_.get() + Window + OutPiece - write_);
            size_t piece = std::min<size_t>({length, room, 4096});
            if (!ReadBytes(write_, piece)) return;
            write_ += piece;
            length -= static_cast<uint32_t>(piece);
        }
    }
    bool ReadBytes(uint8_t* into, size_t count) {
        while (count > 0) {
            if (at_ >= limitEnd_ && !MoreInput()) return false;
            size_t piece = std::min(count, static_cast<size_t>(limitEnd_ - at_));
            std::memcpy(into, at_, piece);
            at_ += piece;
            into += piece;
            count -= piece;
        }
        return true;
    }

    void Fixed() {
        uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        BuildTable(lengths, 288, LiteralBits, LiteralEntry, literals_, LiteralTableSize);
        BuildTable(lengths + 288, 32, DistanceBits, DistanceEntry, distances_, DistanceTableSize);
        Codes();
    }

    void Dynamic() {
        if (!Refill()) return;
        unsigned literalCount = Peek(5) + 257;
        Take(5);
        unsigned distanceCount = Peek(5) + 1;
        Take(5);
        unsigned lengthCodes = Peek(4) + 4;
        Take(4);
        if (literalCount > 286 || distanceCount > 30) return Fail("too many length or distance symbols");
        uint8_t codeLengths[19] = {};
        for (unsigned i = 0; i < lengthCodes; ++i) {
            if (!Refill()) return;
            codeLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(Peek(3));
            Take(3);
        }
        uint32_t lengthTable[1u << CodeLengthBits];
        if (!BuildTable(codeLengths, 19, CodeLengthBits, CodeLengthEntry, lengthTable, 1u << CodeLengthBits, false))
            return Fail("invalid code lengths set");
        uint8_t lengths[286 + 30] = {};
        unsigned total = literalCount + distanceCount;
        for (unsigned i = 0; i < total;) {
            if (!Refill()) return;
            uint32_t e = lengthTable[Peek(CodeLengthBits)];
            if (KindOf(e) == Invalid) return Fail("invalid code lengths set");
            Take(BitsOf(e));
            unsigned symbol = ValueOf(e);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return Fail("invalid bit length repeat");
                value = lengths[i - 1];
                repeat = 3 + Peek(2);
                Take(2);
            } else if (symbol == 17) {
                repeat = 3 + Peek(3);
                Take(3);
            } else {
                repeat = 11 + Peek(7);
                Take(7);
            }
            if (i + repeat > total) return Fail("invalid bit length repeat");
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0) return Fail("invalid code -- missing end-of-block");
        if (!BuildTable(lengths, literalCount, LiteralBits, LiteralEntry, literals_, LiteralTableSize))
            return Fail("invalid literal/lengths set");
        if (!BuildTable(lengths + literalCount, distanceCount, DistanceBits, DistanceEntry, distances_,
                        DistanceTableSize))
            return Fail("invalid distances set");
        Codes();
    }

    // The symbols of one block up to its end.
    void Codes() {
        const uint32_t* const literals = literals_;
        const uint32_t* const distances = distances_;
        uint8_t* write = write_;
        uint8_t* const flushAt = out_.get() + Window + OutPiece;
        while (true) {
            if (write >= flushAt) {
                write_ = write;
                if (!RoomOrFlush()) return;
                write = write_;
            }
            // Three refills at most a symbol, of up to three bytes each: with twelve bytes
            // left they need no check.
            const bool quick = limitEnd_ - at_ >= 12;
            // False when the input runs out first (what was written is kept).
            auto refilled = [&] {
                if (quick) {
                    QuickRefill();
                    return true;
                }
                if (Refill()) return true;
                write_ = write;
                return false;
            };
            if (!refilled()) return;
            // A literal or length code (up to 15 bits) and a length's extra bits (up to 5).
            const uint32_t e = Lookup(literals, LiteralBits);
            Take(BitsOf(e));
            uint32_t kind = KindOf(e);
            if (kind == Literal) {
                *write++ = static_cast<uint8_t>(ValueOf(e));
                continue;
            }
            if (kind != Length) {
                write_ = write;
                if (kind != EndOfBlock) Fail("invalid literal/length code");
                return;
            }
            uint32_t length = ValueOf(e) + Peek(ExtraOf(e));
            Take(ExtraOf(e));
            // The distance code (up to 15 bits), then its extra bits (up to 13).
            if (!refilled()) return;
            const uint32_t d = Lookup(distances, DistanceBits);
            if (KindOf(d) != Distance) {
                write_ = write;
                return Fail("invalid distance code");
            }
            Take(BitsOf(d));
            if (count_ < ExtraOf(d) && !refilled()) return;
            uint32_t distance = ValueOf(d) + Peek(ExtraOf(d));
            Take(ExtraOf(d));
            if (distance > static_cast<size_t>(write - outStart_)) {
                write_ = write;
                return Fail("invalid distance too far back");
            }
            Copy(write, distance, length);
            write += length;
        }
    }

    // The entry of the code at the front of the bit buffer: the root table's, or the
    // subtable's it points to.
    uint32_t Lookup(const uint32_t* table, uint32_t rootBits) const {
        const uint32_t e = table[bits_ & ((1u << rootBits) - 1)];
        return KindOf(e) == Subtable ? table[ValueOf(e) + ((bits_ >> rootBits) & ((1u << ExtraOf(e)) - 1))] : e;
    }

    // A match: `length` bytes from `distance` back, in steps of 16 to 64 bytes that may
    // run up to 63 bytes past its end (the buffer has room behind).
    static void Copy(uint8_t* to, uint32_t distance, uint32_t length) {
        const uint8_t* from = to - distance;
        uint8_t* const end = to + length;
#if defined(__SSE2__)
        if (distance >= 32) {
            if (distance >= 64) {
                // The first 64 bytes at once: most matches are no longer.
                for (int i = 0; i < 64; i += 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
                if (length <= 64) return;
                to += 64;
                from += 64;
            }
            // 32 bytes a step: half the steps, and half the guesses where a match ends.
            do {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high);
                to += 32;
                from += 32;
            } while (to < end);
            return;
        }
        if (distance >= 16) {
            do {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
                to += 16;
                from += 16;
            } while (to < end);
            return;
        }
        if (distance == 1) {
            const __m128i fill = _mm_set1_epi8(static_cast<char>(*from));
            do {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), fill);
                to += 16;
            } while (to < end);
            return;
        }
        // A short period: the first 16 bytes one by one, then 16-byte copies from a whole
        // number of periods back, each reading only bytes already written.
        for (int i = 0; i < 16; ++i) to[i] = from[i];
        const uint32_t step = distance * (16 / distance);
        for (uint8_t* at = to + step; at < end; at += step)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - step)));
#else
        while (to < end) *to++ = *from++;
#endif
    }

    const std::function<size_t(uint8_t*, size_t)>& input_;
    const std::function<bool(const uint8_t*, size_t)>& output_;
    uint64_t limit_;
    std::unique_ptr<uint8_t[]> in_, out_;
    const uint8_t* at_ = nullptr;        // next input byte not in the bit buffer
    const uint8_t* limitEnd_ = nullptr;  // end of what is in the input buffer, zeros included
    const uint8_t* realEnd_ = nullptr;   // end of the stream's own bytes in the buffer
    bool inputDone_ = false;
    size_t padding_ = 0;
    uint32_t bits_ = 0;
    unsigned count_ = 0;
    uint8_t* write_ = nullptr;
    uint8_t* outStart_ = nullptr;  // the oldest byte a distance may reach
    uint32_t literals_[LiteralTableSize];
    uint32_t distances_[DistanceTableSize];
    InflateResult result_;
};

}  // namespace

InflateResult RawInflate(const std::function<size_t(uint8_t*, size_t)>& input,
                         const std::function<bool(const uint8_t*, size_t)>& output, uint64_t limit) {
    auto inflater = std::make_unique<Inflater>(input, output, limit);
    return inflater->Run();
}

}  // namespace capture
