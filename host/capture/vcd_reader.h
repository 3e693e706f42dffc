// A streamed reader of value change dump files: the header (timescale, scopes, variables)
// first, then the value changes, all cut into tokens (runs of characters between blanks,
// a blank being any control character or the space) by one tokenizer from large buffered
// reads, so memory does not grow with the file and no token is copied. Errors name the
// file and the line.
//
// Accepts: the four-state and nine-state value characters (0 1 x z, u w - l h, either
// case); $var types of Verilog and SystemVerilog writers, vectors with an msb:lsb range
// either way round; identifier codes of any printable characters, '$' included; values on
// the timestamp's own line or in $dumpvars/$dumpall/$dumpon/$dumpoff sections; $comment
// anywhere; timestamps of up to 20 digits, repeated ones included; a file whose last
// token has no line end; a UTF-8 byte-order mark at the start.
// Keeps: the texts of the header's $comment sections (a sigrok acquisition rate is read
// from them by the import).
// Refuses, with the line: a timescale other than 1, 10 or 100 of s, ms, us, ns, ps or fs;
// an unknown $var type, a width of 0 or past 32-bit numbers, a range that disagrees with
// the width; a section without its $end; a timestamp that goes back or does not fit 64
// bits; a value for an undeclared code or of an unknown character; a token over 4096
// characters anywhere (a vector value of more bits among them).
// Reals, strings and events are counted and skipped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace capture {

enum class VcdValueKind { Bits, Real, Text, Event };

constexpr uint32_t NoVcdScope = UINT32_MAX;

struct VcdSignal {
    std::string name;             // reference name, without a [msb:lsb] range
    uint32_t scope = NoVcdScope;  // the innermost scope (VcdReader::PathOf joins them)
    std::string type;             // wire, reg, logic, ...
    VcdValueKind kind = VcdValueKind::Bits;
    uint32_t width = 1;
    bool hasRange = false;  // a [msb:lsb] after the name
    int64_t msb = 0, lsb = 0;
    std::string idCode;
};

// One $scope: its name and the scope around it. Signals refer to their innermost scope,
// so deep nesting costs one entry per scope, not a copy of the chain per signal.
struct VcdScope {
    std::string name;
    uint32_t parent = NoVcdScope;
};

// How a text compares with the end of a signal's dotted path.
enum class VcdPathMatch { None, Tail, Whole };

// The time unit: multiplier (1, 10 or 100) times ten to the power exponent (seconds).
struct VcdTimescale {
    uint32_t multiplier = 1;
    int exponent = 0;
    std::string Text() const;
};

// One bit of one signal wanted on a channel: bitOffset counts from the rightmost bit of
// the signal's values (0 for a one-bit signal).
struct VcdTap {
    uint32_t signal = 0;
    uint32_t bitOffset = 0;
    uint32_t channel = 0;
};

// One value for one channel at one time, as the body gives it to a sink.
struct VcdChange {
    uint64_t time;
    uint32_t channel;
    char value;
};

// Receives what the body holds for the taps. Values are '0', '1', 'x' (x, u, w, -) or
// 'z'; l and h arrive as '0' and '1'.
class VcdChangeSink {
public:
    virtual ~VcdChangeSink() = default;
    // A timestamp past this stops the reading there (the rest of the file is not wanted).
    uint64_t stopAfterTime = UINT64_MAX;
    virtual void Value(uint64_t time, uint32_t channel, char value) = 0;
    // Changes in file order, many at a time: one call per batch instead of one per change.
    virtual void Values(const VcdChange* changes, size_t count) {
        for (size_t i = 0; i < count; ++i) Value(changes[i].time, changes[i].channel, changes[i].value);
    }
};

class VcdReader {
public:
    VcdReader(std::istream& input, std::string fileName);
    ~VcdReader();

    // Reads up to $enddefinitions. False on error (see Error()).
    bool ReadHeader();
    const std::vector<VcdSignal>& Signals() const { return signals_; }
    // Scopes and name, joined by dots; with DisplayPath the range as written (data[7:0]).
    std::string PathOf(const VcdSignal& signal) const;
    std::string DisplayPath(const VcdSignal& signal) const;
    // The display path cut to its last `limit` characters, behind "...".
    std::string ShortPath(const VcdSignal& signal, size_t limit) const;
    // Whole: the text is the path; Tail: it is the path's end after a dot.
    VcdPathMatch MatchPath(const VcdSignal& signal, std::string_view text) const;
    const VcdTimescale& Timescale() const { return timescale_; }
    bool HasTimescale() const { return hasTimescale_; }
    // The texts of the header's $comment sections, tokens joined by single blanks (the
    // first few, each cut at 1024 characters).
    const std::vector<std::string>& Comments() const { return comments_; }

    // Reads the value changes to the end of the file (or until the sink says stop). False
    // on error.
    bool ReadBody(const std::vector<VcdTap>& taps, VcdChangeSink& sink);
    bool SawTime() const { return sawTime_; }
    // True when a timestamp past the sink's stopAfterTime ended the reading.
    bool StoppedEarly() const { return stoppedEarly_; }
    uint64_t FirstTime() const { return firstTime_; }
    uint64_t LastTime() const { return lastTime_; }
    // Values of reals, strings and events, which no channel can show.
    uint64_t SkippedValues() const { return skippedValues_; }
    uint64_t BytesRead() const { return bytesRead_; }
    // Bytes of the file up to where the reading stood when it stopped or ended.
    uint64_t BytesTaken() const { return bytesRead_ - (end_ - std::min(end_, position_)); }

    const std::string& Error() const { return error_; }
    // Called after every buffered read with the bytes read so far.
    void SetProgress(std::function<void(uint64_t)> progress) { progress_ = std::move(progress); }

private:
    struct IdEntry {
        uint32_t firstTap = 0, tapCount = 0;  // into tapOrder_
        bool skipped = false;                 // real, string or event: values only counted
    };
    class IdTable;

    // The one tokenizer of header and body: a window of whole tokens in the buffer,
    // refilled when it runs dry; lines counted only where a token's line is wanted.
    bool Refill(size_t keepFrom);
    void SetWindow();
    bool NextWindow();
    uint64_t LineAt(size_t offset);
    bool NextToken(std::string_view& token);
    bool SkipToEnd(std::string_view keyword);
    bool Fail(const std::string& message);
    bool Fail(uint64_t line, const std::string& message);
    bool ReadTimescale();
    bool ReadScope();
    bool ReadVar();
    bool ReadComment();
    bool Deliver(uint32_t id, std::string_view bits, VcdChangeSink& sink);
    void Emit(uint32_t channel, char value, VcdChangeSink& sink) {
        if (batchCount_ == BatchSize) Flush(sink);
        batch_[batchCount_++] = {lastTime_, channel, value};
    }
    void Flush(VcdChangeSink& sink);
    enum class BodyStep { Continue, Stop, Error };
    BodyStep BodyToken(std::string_view token, VcdChangeSink& sink);
    const char* FastTokens(const char* at, const char* stop, VcdChangeSink& sink);
    static bool ParseTime(std::string_view digits, uint64_t& time);

    std::istream& input_;
    std::string fileName_;
    std::unique_ptr<char[]> buffer_;
    size_t position_ = 0, end_ = 0;
    size_t limit_ = 0;    // whole tokens start before this
    size_t counted_ = 0;  // line_ is the line at this offset
    bool endOfInput_ = false;
    uint64_t bytesRead_ = 0;
    std::function<void(uint64_t)> progress_;
    uint64_t line_ = 1;
    uint64_t tokenLine_ = 1;

    std::vector<VcdSignal> signals_;
    std::unordered_map<std::string, uint32_t> idOfCode_;  // header only
    std::vector<std::vector<uint32_t>> signalsOfId_;
    std::unique_ptr<IdTable> ids_;
    std::vector<IdEntry> idEntries_;
    std::vector<VcdTap> tapOrder_;
    // What a scalar value of an id does: RouteNone (no tap), RouteDeliver (the general
    // way), or the one channel it goes to unchanged.
    static constexpr uint32_t RouteNone = UINT32_MAX, RouteDeliver = UINT32_MAX - 1;
    std::vector<uint32_t> scalarRoute_;
    static constexpr uint8_t ShortRouteNone = 0xFE, ShortRouteGeneral = 0xFF;
    std::vector<uint8_t> shortRoute_;
    static constexpr size_t BatchSize = 4096;
    std::unique_ptr<VcdChange[]> batch_;
    size_t batchCount_ = 0;

    std::vector<VcdScope> scopes_;
    uint32_t openScope_ = NoVcdScope;
    std::vector<std::string> comments_;
    VcdTimescale timescale_;
    bool hasTimescale_ = false;
    uint64_t firstTime_ = 0, lastTime_ = 0;
    bool sawTime_ = false;
    bool stoppedEarly_ = false;
    uint64_t skippedValues_ = 0;
    std::string error_;
    // Body state between tokens: a vector, real or string value waiting for its
    // identifier; a $comment not yet closed.
    char pendingKind_ = 0;
    std::string pendingValue_;
    bool inComment_ = false;
    uint64_t commentLine_ = 0;
};

}  // namespace capture
