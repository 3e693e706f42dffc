// The reader's buffered tokenizer and the body's value changes, kept in one unit: the
// body's loops inline the window's steps and the token scans.
#include "capture/vcd_reader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/vcd_id_table.h"

namespace capture {
namespace {

constexpr size_t BufferBytes = size_t{1} << 20;
constexpr size_t TokenLimit = 4096;
// Behind the data: a blank that ends the last token, a non-blank that ends the blanks
// before it, and bytes that a four-digit read there may touch (zeroed, so they are never
// undefined).
constexpr size_t BufferPad = 8;

// Every control character and the blank separate tokens.
inline bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The tokenizer, for the header and the body alike: the first byte of the next token,
// and the blank behind a token. The sentinels behind the data stop both.
inline const char* SkipBlanks(const char* at) {
    while (IsSpace(*at)) ++at;
    return at;
}
inline const char* TokenEnd(const char* at) {
    // The first two bytes one at a time: a scalar change ends there, and a predicted
    // branch lets the scan run ahead. Then four bytes a step: the lowest byte below '!'
    // is the first blank (bytes from 0x80 on are none).
    if (IsSpace(at[1])) return at + 1;
    if (IsSpace(at[2])) return at + 2;
    for (at += 3;; at += 4) {
        uint32_t quad;
        std::memcpy(&quad, at, 4);
        const uint32_t blanks = (quad - 0x21212121u) & ~quad & 0x80808080u;
        if (blanks != 0) return at + __builtin_ctz(blanks) / 8;
    }
}

// The value characters of four-state and nine-state writers, as a channel shows them.
inline char ChannelValue(char c) {
    switch (c) {
        case '0':
        case 'l':
        case 'L': return '0';
        case '1':
        case 'h':
        case 'H': return '1';
        case 'x':
        case 'X':
        case 'u':
        case 'U':
        case 'w':
        case 'W':
        case '-': return 'x';
        case 'z':
        case 'Z': return 'z';
        default: return 0;
    }
}

// Line ends in a stretch of the buffer, sixteen bytes at a step where the target has SSE2.
uint64_t CountNewlines(const char* first, const char* last) {
    uint64_t count = 0;
#if defined(__SSE2__)
    // Byte counters for up to 255 steps, then summed into two 64-bit lanes.
    const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    __m128i total = zero;
    while (last - first >= 16) {
        __m128i counters = zero;
        for (int step = 0; step < 255 && last - first >= 16; ++step, first += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, newline));
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(counters, zero));
    }
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
    count = lanes[0] + lanes[1];
#endif
    for (; first != last; ++first) count += *first == '\n';
    return count;
}

// Four characters read as one little-endian word: all of them digits?
inline bool FourDigits(uint32_t quad) {
    return (quad & 0xF0F0F0F0u) == 0x30303030u && ((quad + 0x06060606u) & 0xF0F0F0F0u) == 0x30303030u;
}

// The value of four digits in one word, the first (lowest byte) the most significant.
inline uint32_t FourDigitValue(uint32_t quad) {
    uint32_t v = quad - 0x30303030u;
    v = v * 10 + (v >> 8);  // bytes 0 and 2: the two-digit halves
    return (v & 0xFFu) * 100 + ((v >> 16) & 0xFFu);
}

}  // namespace

VcdReader::VcdReader(std::istream& input, std::string fileName)
    : input_(input), fileName_(std::move(fileName)), buffer_(new char[BufferBytes + BufferPad]()) {
    SetWindow();
}

VcdReader::~VcdReader() = default;

bool VcdReader::Fail(uint64_t line, const std::string& message) {
    if (error_.empty()) error_ = fileName_ + ":" + std::to_string(line) + ": " + message;
    return false;
}
bool VcdReader::Fail(const std::string& message) { return Fail(tokenLine_, message); }

uint64_t VcdReader::LineAt(size_t offset) {
    if (offset > counted_) {
        line_ += CountNewlines(buffer_.get() + counted_, buffer_.get() + offset);
        counted_ = offset;
    }
    return line_;
}

// Keeps the bytes from keepFrom (a token being read), moves them to the front and reads
// more behind them. False when nothing more came.
bool VcdReader::Refill(size_t keepFrom) {
    if (endOfInput_) return false;
    LineAt(keepFrom);
    size_t kept = end_ - keepFrom;
    std::memmove(buffer_.get(), buffer_.get() + keepFrom, kept);
    position_ -= keepFrom;
    counted_ -= keepFrom;
    end_ = kept;
    std::streamsize got = input_.rdbuf()->sgetn(buffer_.get() + kept, static_cast<std::streamsize>(BufferBytes - kept));
    if (got <= 0) {
        endOfInput_ = true;
    } else {
        end_ += static_cast<size_t>(got);
        bytesRead_ += static_cast<uint64_t>(got);
        if (progress_) progress_(bytesRead_);
    }
    SetWindow();
    return got > 0;
}

// The window of whole tokens: those that start before the last blank read, or once the
// input has ended every one (the last token of a file needs no blank behind it).
void VcdReader::SetWindow() {
    char* data = buffer_.get();
    data[end_] = '\n';
    data[end_ + 1] = '$';
    size_t limit = end_;
    if (!endOfInput_)
        while (limit > position_ && !IsSpace(data[limit - 1])) --limit;
    limit_ = limit;
}

// Reads on when the window holds no whole token: false at the end of the input, or when
// the token being read outgrows the limit.
bool VcdReader::NextWindow() {
    if (endOfInput_) return false;
    if (end_ - position_ > TokenLimit) {
        tokenLine_ = LineAt(position_);
        return Fail("token longer than 4096 characters");
    }
    Refill(position_);
    return true;
}

bool VcdReader::NextToken(std::string_view& token) {
    const char* data = buffer_.get();
    while (true) {
        const char* start = SkipBlanks(data + position_);
        if (start < data + limit_) {
            const char* end = TokenEnd(start);
            position_ = static_cast<size_t>(end - data);
            tokenLine_ = LineAt(static_cast<size_t>(start - data));
            token = std::string_view(start, static_cast<size_t>(end - start));
            if (token.size() > TokenLimit) return Fail("token longer than 4096 characters");
            return true;
        }
        position_ = std::min(static_cast<size_t>(start - data), end_);
        if (!NextWindow()) return false;
    }
}

// A value of `bits` for every tap of the id. Vectors written short are extended on the
// left with 0, or with x or z when that is their leftmost character.
bool VcdReader::Deliver(uint32_t id, std::string_view bits, VcdChangeSink& sink) {
    const IdEntry& entry = idEntries_[id];
    if (entry.skipped) {
        ++skippedValues_;
        return true;
    }
    if (bits.size() == 1 && entry.tapCount == 1 && tapOrder_[entry.firstTap].bitOffset == 0) {
        char value = ChannelValue(bits[0]);
        if (!value) return Fail("unknown value character '" + std::string(1, bits[0]) + "'");
        Emit(tapOrder_[entry.firstTap].channel, value, sink);
        return true;
    }
    for (uint32_t i = 0; i < entry.tapCount; ++i) {
        const VcdTap& tap = tapOrder_[entry.firstTap + i];
        char c;
        if (tap.bitOffset < bits.size()) {
            c = bits[bits.size() - 1 - tap.bitOffset];
        } else {
            char left = ChannelValue(bits[0]);
            c = (left == 'x' || left == 'z') ? left : '0';
        }
        char value = ChannelValue(c);
        if (!value) return Fail("unknown value character '" + std::string(1, c) + "' in '" + std::string(bits) + "'");
        Emit(tap.channel, value, sink);
    }
    return true;
}

bool VcdReader::ReadBody(const std::vector<VcdTap>& taps, VcdChangeSink& sink) {
    // The taps grouped by identifier code, so a value change finds its taps at once.
    idEntries_.assign(signalsOfId_.size(), IdEntry{});
    std::vector<uint32_t> idOfSignal(signals_.size(), 0);
    for (uint32_t id = 0; id < signalsOfId_.size(); ++id) {
        bool allSkipped = true;
        for (uint32_t signal : signalsOfId_[id]) {
            idOfSignal[signal] = id;
            allSkipped = allSkipped && signals_[signal].kind != VcdValueKind::Bits;
        }
        idEntries_[id].skipped = allSkipped;
    }
    tapOrder_.clear();
    for (uint32_t id = 0; id < signalsOfId_.size(); ++id) {
        idEntries_[id].firstTap = static_cast<uint32_t>(tapOrder_.size());
        for (const VcdTap& tap : taps)
            if (tap.signal < signals_.size() && idOfSignal[tap.signal] == id) tapOrder_.push_back(tap);
        idEntries_[id].tapCount = static_cast<uint32_t>(tapOrder_.size()) - idEntries_[id].firstTap;
    }

    // A scalar value's route by id, so the common change needs no look at its taps.
    scalarRoute_.assign(signalsOfId_.size(), RouteDeliver);
    for (uint32_t id = 0; id < signalsOfId_.size(); ++id) {
        const IdEntry& entry = idEntries_[id];
        if (entry.skipped) continue;
        if (entry.tapCount == 0) scalarRoute_[id] = RouteNone;
        else if (entry.tapCount == 1 && tapOrder_[entry.firstTap].bitOffset == 0)
            scalarRoute_[id] = tapOrder_[entry.firstTap].channel;
    }
    // The same by the bytes of a one- or two-character code, as the body's tokens hold
    // them: a channel, ShortRouteNone, or ShortRouteGeneral (an undeclared code, or a
    // value that goes the general way).
    shortRoute_.assign(size_t{1} << 16, ShortRouteGeneral);
    const uint32_t* const shortIds = ids_->ShortTable();
    for (size_t key = 0; key < shortRoute_.size(); ++key) {
        const uint32_t id = shortIds[key];
        if (id == UINT32_MAX) continue;
        const uint32_t route = scalarRoute_[id];
        shortRoute_[key] = route == RouteNone      ? ShortRouteNone
                           : route == RouteDeliver ? ShortRouteGeneral
                                                   : static_cast<uint8_t>(route);
    }
    if (!batch_) batch_.reset(new VcdChange[BatchSize]);
    batchCount_ = 0;

    // The body's tokens are taken from the window as the header's are: runs of the common
    // ones by FastTokens, each other by BodyToken.
    pendingKind_ = 0;
    inComment_ = false;
    const char* const data = buffer_.get();
    do {
        const char* at = data + position_;
        const char* const stop = data + limit_;
        while (true) {
            if (!inComment_ && pendingKind_ == 0) at = FastTokens(at, stop, sink);
            if ((at = SkipBlanks(at)) >= stop) break;
            const char* const start = at;
            at = TokenEnd(start);
            const size_t length = static_cast<size_t>(at - start);
            position_ = static_cast<size_t>(at - data);
            tokenLine_ = LineAt(static_cast<size_t>(start - data));
            BodyStep step = length > TokenLimit ? (Fail("token longer than 4096 characters"), BodyStep::Error)
                                                : BodyToken(std::string_view(start, length), sink);
            if (step == BodyStep::Stop) {
                Flush(sink);
                return true;
            }
            if (step == BodyStep::Error) {
                Flush(sink);
                return false;
            }
        }
        // Blanks may run up to the sentinel behind the data.
        position_ = std::min(static_cast<size_t>(at - data), end_);
    } while (NextWindow());
    Flush(sink);
    if (!error_.empty()) return false;
    if (pendingKind_ != 0) return Fail("value '" + pendingValue_ + "' without an identifier");
    if (inComment_) return Fail(commentLine_, "$comment without $end");
    return true;
}

// The common tokens of a body, from `at` on: short timestamps and scalar changes of one-
// or two-character codes, written into the batch. Returns the start of the first token
// it leaves to BodyToken, or the window's end. Its own function, with the reader's state
// in locals while it runs (stores through `this` would be reloaded after every call),
// so that the general way's code takes none of its registers.
__attribute__((noinline)) const char* VcdReader::FastTokens(const char* at, const char* const stop,
                                                            VcdChangeSink& sink) {
    const uint8_t* const shortRoutes = shortRoute_.data();
    VcdChange* const outEnd = batch_.get() + BatchSize;
    VcdChange* out = batch_.get() + batchCount_;
    // The time in two halves: timestamps of up to nine digits are read in 32 bits, so the
    // high half stays as it is here (and while it is not 0, or before the first
    // timestamp, every timestamp goes the general way).
    uint32_t time32 = static_cast<uint32_t>(lastTime_);
    const uint64_t timeHigh = lastTime_ & ~uint64_t{UINT32_MAX};
    // The lowest timestamp that may follow, and the highest one wanted.
    uint32_t floor32 = sawTime_ && timeHigh == 0 ? time32 : UINT32_MAX;
    uint32_t stop32 = sink.stopAfterTime > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sink.stopAfterTime);
    const char* start;
    while ((start = at = SkipBlanks(at)) < stop) {
        const char c = *start;
        if (c == '#') {
            // A timestamp's digits run up to the blank that ends it: four at a time while
            // four follow, then one at a time. Nine digits fit 32 bits; more go the
            // general way, and so does one past the wanted end (it stops the reading).
            const char* digit = start + 1;
            uint32_t time = 0, quad;
            while (std::memcpy(&quad, digit, 4), FourDigits(quad)) {
                time = time * 10000 + FourDigitValue(quad);
                digit += 4;
            }
            uint32_t value;
            while ((value = static_cast<uint32_t>(*digit - '0')) <= 9) {
                time = time * 10 + value;
                ++digit;
            }
            if (!IsSpace(*digit) || static_cast<size_t>(digit - start) - 2 >= 9 || time < floor32 || time > stop32)
                break;
            floor32 = time32 = time;
            at = digit;
        } else if (c == '0' || c == '1') {
            // Identifier codes of one or two characters index a table directly.
            at = TokenEnd(start);
            const size_t length = static_cast<size_t>(at - start);
            if (length - 2 >= 2) break;
            const uint32_t route = shortRoutes[static_cast<unsigned char>(start[1]) |
                                               (length == 3 ? size_t{static_cast<unsigned char>(start[2])} << 8 : 0)];
            if (route == ShortRouteNone) continue;
            if (route == ShortRouteGeneral) break;
            if (out == outEnd) {
                batchCount_ = BatchSize;
                Flush(sink);
                out = batch_.get();
                // The sink may want no more.
                stop32 = sink.stopAfterTime > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sink.stopAfterTime);
            }
            *out++ = {timeHigh | time32, route, c};
        } else {
            break;
        }
    }
    batchCount_ = static_cast<size_t>(out - batch_.get());
    lastTime_ = timeHigh | time32;
    return start;
}

void VcdReader::Flush(VcdChangeSink& sink) {
    if (batchCount_ > 0) sink.Values(batch_.get(), batchCount_);
    batchCount_ = 0;
}

// Digits of a timestamp, nine at a time in 32-bit arithmetic (64-bit steps are slow on
// a 32-bit target).
bool VcdReader::ParseTime(std::string_view digits, uint64_t& time) {
    static constexpr uint32_t Powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    if (digits.empty()) return false;
    uint64_t value = 0;
    size_t i = 0;
    while (i < digits.size()) {
        size_t count = std::min<size_t>(9, digits.size() - i);
        uint32_t part = 0;
        for (size_t k = 0; k < count; ++k) {
            uint32_t digit = static_cast<uint32_t>(digits[i + k] - '0');
            if (digit > 9) return false;
            part = part * 10 + digit;
        }
        i += count;
        if (value == 0) {
            value = part;
        } else if (__builtin_mul_overflow(value, uint64_t{Powers[count]}, &value) ||
                   __builtin_add_overflow(value, uint64_t{part}, &value)) {
            return false;
        }
    }
    time = value;
    return true;
}

VcdReader::BodyStep VcdReader::BodyToken(std::string_view token, VcdChangeSink& sink) {
    if (inComment_) {
        if (token == "$end") inComment_ = false;
        return BodyStep::Continue;
    }
    if (pendingKind_ != 0) {
        // The identifier of a vector, real or string value.
        char kind = pendingKind_;
        pendingKind_ = 0;
        if (token == "$end") return Fail("value '" + pendingValue_ + "' without an identifier"), BodyStep::Error;
        uint32_t id = 0;
        if (!ids_->Find(token, id))
            return Fail("value for undeclared identifier '" + std::string(token) + "'"), BodyStep::Error;
        if (kind == 'b') {
            std::string_view bits = std::string_view(pendingValue_).substr(1);
            if (bits.empty()) return Fail("empty vector value for '" + std::string(token) + "'"), BodyStep::Error;
            return Deliver(id, bits, sink) ? BodyStep::Continue : BodyStep::Error;
        }
        ++skippedValues_;  // reals and strings: no channel shows them
        return BodyStep::Continue;
    }
    char first = token[0];
    if (first == '#') {
        uint64_t time = 0;
        if (!ParseTime(token.substr(1), time))
            return Fail("bad timestamp '" + std::string(token) + "'"), BodyStep::Error;
        if (sawTime_ && time < lastTime_)
            return Fail("timestamp " + std::to_string(time) + " goes back from " + std::to_string(lastTime_)),
                   BodyStep::Error;
        if (time > sink.stopAfterTime) {
            stoppedEarly_ = true;
            return BodyStep::Stop;
        }
        if (!sawTime_) firstTime_ = time;
        lastTime_ = time;
        sawTime_ = true;
        return BodyStep::Continue;
    }
    if (ChannelValue(first)) {
        if (token.size() < 2) return Fail("value '" + std::string(token) + "' without an identifier"), BodyStep::Error;
        uint32_t id = 0;
        if (!ids_->Find(token.substr(1), id))
            return Fail("value for undeclared identifier '" + std::string(token.substr(1)) + "'"), BodyStep::Error;
        const IdEntry& entry = idEntries_[id];
        if (entry.tapCount == 0 && !entry.skipped) return BodyStep::Continue;  // not chosen: costs nothing more
        return Deliver(id, token.substr(0, 1), sink) ? BodyStep::Continue : BodyStep::Error;
    }
    switch (first) {
        case 'b':
        case 'B':
            pendingKind_ = 'b';
            pendingValue_.assign(token);
            return BodyStep::Continue;
        case 'r':
        case 'R':
        case 's':
        case 'S':
            pendingKind_ = 'r';
            pendingValue_.assign(token);
            return BodyStep::Continue;
        case '$':
            if (token == "$comment") {
                inComment_ = true;
                commentLine_ = tokenLine_;
            }
            // $dumpvars, $dumpon, $dumpoff, $dumpall and their $end: the values inside are
            // ordinary value changes ($dumpoff gives every variable x).
            return BodyStep::Continue;
        default: return Fail("unknown value '" + std::string(token) + "'"), BodyStep::Error;
    }
}

}  // namespace capture
